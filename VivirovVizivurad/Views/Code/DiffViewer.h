#pragma once
#include <QColor>
#include <QProxyStyle>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "VivirovVizivurad/Core/Code/DiffHunk.h"
#include "VivirovVizivurad/Core/Code/GitStage.h"

class QLabel;
class QScrollArea;

namespace vivirov {

// The fixed colours of additions and deletions; they do not follow the theme.
struct DiffColor {
    static QColor addition() { return QColor(76, 217, 114); }
    static QColor deletion() { return QColor(242, 82, 92); }
    static QColor additionBG() { return withAlpha(addition(), 0.1); }
    static QColor deletionBG() { return withAlpha(deletion(), 0.1); }
    // Badge and border colour of a verdict.
    static QColor verdict(DiffHunk::Verdict verdict);
    static QColor withAlpha(QColor color, double alpha) {
        color.setAlphaF(float(alpha));
        return color;
    }
};

// One line of a diff: both numbers in 28-pixel cells, the kind's marker and
// the text, coloured by kind.
class DiffLineView : public QWidget {
    Q_OBJECT
public:
    explicit DiffLineView(const DiffLine& line, QWidget* parent = nullptr);
    static QString marker(DiffLine::Kind kind);
    static QColor colour(DiffLine::Kind kind);
    static QColor background(DiffLine::Kind kind);
    const DiffLine& line() const { return line_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DiffLine line_;
};

// Draws Accept and Reject on a hunk card: the button's own label in the
// role's colour on a capsule of that colour, filled more deeply while
// pressed. Each pill button owns its style.
class DiffPillButtonStyle : public QProxyStyle {
    Q_OBJECT
public:
    enum class Role { accept, reject };
    explicit DiffPillButtonStyle(Role role);
    Role role() const { return role_; }
    QColor colour() const;
    // A push button drawn in this style, which it owns.
    static QPushButton* makeButton(const QString& text, Role role, QWidget* parent = nullptr);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

private:
    Role role_;
};

// One hunk as a card: who and which file with a verdict badge, the numbered
// lines in an area at most 320 pixels high, and Accept and Reject while the
// hunk still awaits a decision. It changes nothing itself. A working-tree
// change's card shows all its lines: the pane around it scrolls.
class DiffViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLinesHeight = 320;

    DiffViewer(const DiffHunk& hunk, std::function<void(const DiffHunk&)> onAccept,
               std::function<void(const DiffHunk&)> onReject, QWidget* parent = nullptr);
    // A change no one reviews (the working tree's, say): the badge names the
    // change (`change`, explained by `help`) instead of a verdict, and there
    // is nothing to accept or reject.
    struct Change {
        QString label;
        QString help;
        // The file's mark, as the tree shows it, when git named its status.
        std::optional<GitStage> stage;
        QColor markColour;
    };
    DiffViewer(const DiffHunk& hunk, const Change& change, QWidget* parent = nullptr);

    const DiffHunk& hunk() const { return hunk_; }
    QScrollArea* linesArea() const { return lines_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* rejectButton() const { return reject_; }
    static QString accessibleLabel(const DiffHunk& hunk);
    QLabel* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build(const std::optional<Change>& change, std::function<void(const DiffHunk&)> onAccept,
               std::function<void(const DiffHunk&)> onReject);
    QColor tint() const;

    DiffHunk hunk_;
    std::optional<Change> change_;
    QLabel* badge_ = nullptr;
    QScrollArea* lines_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* reject_ = nullptr;
};

} // namespace vivirov
