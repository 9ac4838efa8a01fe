#pragma once
#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"
#include "VivirovVizivurad/Core/Dispatch/NavigatorModel.h"

class QLabel;

namespace vivirov {

class ChatIconButton;

// The co-work navigator's rows. Each keeps its widgets and takes a new copy
// of its dispatch or artifact in place, so a publication touches labels only.

// A waiting or running dispatch: its status dot, activity, iteration count
// and stop button over at most two lines of its objective. A click on the
// card (not on its stop button) opens the job.
class DispatchCard : public QWidget {
    Q_OBJECT
public:
    DispatchCard(const Dispatch& dispatch, std::function<void()> onCancel, std::function<void()> onOpen = {},
                 QWidget* parent = nullptr);
    void setDispatch(const Dispatch& dispatch);
    const Dispatch& dispatch() const { return dispatch_; }
    QColor tint() const;
    QLabel* activityLabel() const { return activity_; }
    QLabel* iterationLabel() const { return iterations_; }
    QLabel* objectiveLabel() const { return objective_; }
    QAbstractButton* stopButton() const { return stop_; }
    // The running dot's glow, 0 (none) to 1 (full): it breathes ease-in-out
    // 0.9 s each way while the card is on screen, and is full at rest.
    double glow() const;
    const MotionDriver& motion() const { return motion_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Only a running card's dot breathes; the others hold no animation.
    void syncPulse();

    Dispatch dispatch_;
    std::function<void()> onOpen_;
    QLabel* activity_;
    QLabel* iterations_;
    QLabel* objective_;
    QAbstractButton* stop_;
    MotionDriver motion_{this};
    bool pulsing_ = false;
};

// A finished dispatch: its status symbol and objective; a button that opens
// the result when the dispatch has one.
class DispatchHistoryRow : public QAbstractButton {
    Q_OBJECT
public:
    DispatchHistoryRow(const Dispatch& dispatch, QWidget* parent = nullptr);
    void setDispatch(const Dispatch& dispatch);
    const Dispatch& dispatch() const { return dispatch_; }
    const NavigatorModel::HistoryLook& look() const { return look_; }
    bool hovered() const { return hover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Dispatch dispatch_;
    NavigatorModel::HistoryLook look_;
    bool hover_ = false;
};

// The co-work conversation's artifact: kind symbol, title, kind label and a
// dot while it streams. No action.
class ArtifactRow : public QWidget {
    Q_OBJECT
public:
    ArtifactRow(const Artifact& artifact, QWidget* parent = nullptr);
    void setArtifact(const Artifact& artifact);
    const Artifact& artifact() const { return artifact_; }
    QString symbol() const;
    QString label() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Artifact artifact_;
    bool hover_ = false;
};

// A project or vault entry; a pending one carries "SOON" and takes no clicks.
class NavRow : public QAbstractButton {
    Q_OBJECT
public:
    NavRow(QString icon, QColor tint, QString title, QString subtitle, bool pending, QWidget* parent = nullptr);
    bool pending() const { return pending_; }
    QString title() const { return title_; }
    QSize sizeHint() const override { return QSize(200, 46); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString icon_;
    QColor tint_;
    QString title_;
    QString subtitle_;
    bool pending_;
    bool hover_ = false;
};

// An empty section's symbol, title and wrapped subtitle.
class EmptyHint : public QWidget {
    Q_OBJECT
public:
    EmptyHint(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    QString title() const { return title_; }

private:
    QString title_;
};

} // namespace vivirov
