#pragma once
#include <QWidget>

#include <vector>

#include "VivirovVizivurad/Core/Models/DownloadState.h"
#include "VivirovVizivurad/Core/Models/ModelRef.h"
#include "VivirovVizivurad/Core/Models/DownloadPresentation.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

class QLabel;

namespace vivirov {

class ModelDownloadManager;
class PillButton;

// A slim capsule bar: a faint track and a gradient fill of at least 4 points.
class DownloadBar : public QWidget {
    Q_OBJECT
public:
    explicit DownloadBar(QWidget* parent = nullptr);
    void setFraction(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

// One catalogue model: its name, repository and size, and the control that
// starts, cancels or reports its download, with progress while it runs and
// the failure after one.
class BrowseRow : public RowFrame {
    Q_OBJECT
public:
    BrowseRow(const ModelRef& ref, QWidget* parent = nullptr);
    void present(const DownloadState* state, bool onDisk);

    const ModelRef& ref() const { return ref_; }
    DownloadPresentation::Control control() const { return control_; }
    PillButton* downloadButton() const { return download_; }
    PillButton* cancelButton() const { return cancel_; }
    QLabel* onDiskLabel() const { return onDisk_; }
    QLabel* repoLine() const { return repo_; }
    QLabel* warning() const { return warning_; }
    // The percentage, rate and byte texts of the stats line; empty while idle.
    QStringList stats() const;

signals:
    void downloadRequested(const ModelRef& ref);
    void cancelRequested(const ModelRef& ref);

private:
    ModelRef ref_;
    DownloadPresentation::Control control_ = DownloadPresentation::Control::download;
    QLabel* repo_;
    PillButton* download_;
    PillButton* cancel_;
    QLabel* onDisk_;
    DownloadBar* bar_;
    QWidget* statsLine_;
    std::vector<QLabel*> stats_;
    QLabel* warning_;
};

// The download catalogue, one row per model in catalogue order.
class BrowseTab : public QWidget {
    Q_OBJECT
public:
    explicit BrowseTab(ModelDownloadManager& models, QWidget* parent = nullptr);
    const std::vector<BrowseRow*>& rows() const { return rows_; }

signals:
    // After a download started: the sheet shows the running downloads.
    void downloadStarted();

private:
    void sync();

    ModelDownloadManager& models_;
    std::vector<BrowseRow*> rows_;
};

} // namespace vivirov
