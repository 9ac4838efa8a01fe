/*
 * Builds the code screen shown while no folder is open: a vertically centred column with a mark,
 * title, subtitle, an Open Folder button, a recent-folders list and a hint box about the agent's
 * tools. The page keeps no folder state of its own. Its buttons only call the workspace model
 * (pickFolder, openRecentRoot), and the model's recentRootsChanged signal runs syncRecent, which
 * rebuilds the recent rows from the model's list. Two local widgets paint their own backgrounds:
 * RecentRow a faint rounded fill and ToolsHint a cyan-tinted box with a thin rim.
 */
#include "VivirovVizivurad/Views/Code/CodeHomePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Views/Code/CodeEmptyState.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"

namespace vivirov {

namespace {

// A recent folder: its icon, name and abbreviated path on a faint rounded fill.
class RecentRow : public QPushButton {
public:
    // The row shows the folder's short name and an abbreviated path, while the tooltip carries the
    // path in full.
    explicit RecentRow(const std::string& path) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setMaximumWidth(420);
        setToolTip(ShownName::of(path));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(8);
        row->addWidget(CodeViewParts::symbol(QStringLiteral("folder"), 11, ThemeSnapshot::palette.gold));
        auto* name = new QLabel(QString::fromStdString(CodePath::shownName(path)));
        name->setFont(ThemeSnapshot::ui(13, QFont::Normal, FontDesign::standard));
        row->addWidget(name);
        QLabel* where = CodeViewParts::elidedName(CodeViewParts::abbreviateHome(path),
                                                  ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
        where->setStyleSheet(QStringLiteral("color:%1;").arg(CodeViewParts::tertiary(this).name(QColor::HexArgb)));
        row->addWidget(where, 1);
        // Labels pass mouse events through, so a click anywhere on the row reaches the button and
        // emits clicked.
        for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The hint is capped at 420 wide, matching the maximum width, so a long path is elided instead
    // of widening the column.
    QSize sizeHint() const override { return layout()->sizeHint().boundedTo(QSize(420, 1000)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        // The fill is the text colour at 4% opacity, so it reads as a faint darkening on light
        // themes and a faint lightening on dark ones.
        fill.setAlphaF(0.04f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The word on the agent's tools, in a cyan-rimmed box at most 560 wide.
class ToolsHint : public QWidget {
public:
    ToolsHint() {
        setMaximumWidth(560);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(16);
        row->addWidget(CodeViewParts::symbol(QStringLiteral("sparkles"), 14, ThemeSnapshot::palette.cyan));
        auto* text = new QLabel(QStringLiteral(
            "With a folder open, Vivirov's tools work here: read_file \u00B7 write_file \u00B7 execute_bash \u00B7 "
            "git_clone_repo \u2014 gated by your permission mode."));
        text->setWordWrap(true);
        text->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
        text->setStyleSheet(QStringLiteral("color:%1;").arg(CodeViewParts::secondary(this).name(QColor::HexArgb)));
        // A wrapped label in a centred box is sized by its hint, which
        // would be too narrow: give it the width the box allows.
        text->setFixedWidth(560 - 16 - 14 - 16 - 16);
        // The fixed width is 498: the box's 560 less its 16 and 16 margins, the 14-wide icon and
        // the 16 spacing. The wrapped height at that width becomes the minimum, so the text is not
        // cut to one line.
        text->setMinimumHeight(text->heightForWidth(text->width()));
        row->addWidget(text, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ThemeSnapshot::palette.cyan, rim = ThemeSnapshot::palette.cyan;
        fill.setAlphaF(0.07f);
        rim.setAlphaF(0.18f);
        painter.setBrush(fill);
        painter.setPen(QPen(rim, 0.5));
        // The rect is inset by 0.25 on each side, half the 0.5 pen width, so the rim's stroke
        // stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    }
};

} // namespace

// The stretches at both ends of the stack centre the whole column vertically, whatever the page's
// height.
CodeHomePage::CodeHomePage(CodeWorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("code-home"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(24);
    stack->addStretch(1);
    auto* mark = new QLabel;
    mark->setPixmap(gradientSymbol(QStringLiteral("chevron.left.forwardslash.chevron.right"), 40));
    stack->addWidget(mark, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Vivirov Code"));
    title->setFont(ThemeSnapshot::ui(17, QFont::DemiBold, FontDesign::rounded));
    stack->addWidget(title, 0, Qt::AlignHCenter);
    auto* subtitle = new QLabel(QStringLiteral("Open a folder to edit, run, and diff \u2014 with Vivirov beside you."));
    subtitle->setFont(ThemeSnapshot::ui(13, QFont::Normal, FontDesign::standard));
    subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(CodeViewParts::secondary(this).name(QColor::HexArgb)));
    stack->addWidget(subtitle, 0, Qt::AlignHCenter);
    open_ = new PillButton(QStringLiteral("Open Folder"), ThemeSnapshot::palette.cyan);
    open_->setIcon(Symbols::icon(QStringLiteral("folder.badge.plus"), ThemeSnapshot::palette.cyan, 14));
    open_->setIconSize(QSize(14, 14));
    open_->setFont(ThemeSnapshot::ui(14, QFont::Medium, FontDesign::standard));
    stack->addWidget(open_, 0, Qt::AlignHCenter);

    // The recent container holds the "RECENT" caption and the rows below it, so hiding it hides
    // both.
    recent_ = new QWidget;
    recentLayout_ = new QVBoxLayout(recent_);
    recentLayout_->setContentsMargins(0, 8, 0, 0);
    recentLayout_->setSpacing(2);
    auto* caption = new QLabel(QStringLiteral("RECENT"));
    QFont captionFont = ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    caption->setFont(captionFont);
    caption->setContentsMargins(0, 0, 0, 2);
    caption->setStyleSheet(QStringLiteral("color:%1;").arg(CodeViewParts::tertiary(this).name(QColor::HexArgb)));
    recentLayout_->addWidget(caption, 0, Qt::AlignHCenter);
    stack->addWidget(recent_, 0, Qt::AlignHCenter);
    stack->addWidget(new ToolsHint, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    connect(open_, &QPushButton::clicked, this, [this] { model_.pickFolder(); });
    // Any change to the model's recent list rebuilds the rows; the call below fills them once at
    // construction.
    connect(&model_, &CodeWorkspaceModel::recentRootsChanged, this, &CodeHomePage::syncRecent);
    syncRecent();
}

void CodeHomePage::syncRecent() {
    // Deleting a row widget also takes it out of recentLayout_. The caption is never in
    // recentRows_, so it stays.
    for (QPushButton* row : recentRows_) delete row;
    recentRows_.clear();
    const auto& roots = model_.recentRoots();
    // Only the first kRecentShown roots are shown: with 8 recent folders, rows are built for
    // indices 0 to 4.
    for (size_t i = 0; i < roots.size() && i < kRecentShown; ++i) {
        auto* row = new RecentRow(roots[i]);
        // The path is copied into the lambda, so a row keeps opening its own folder even after the
        // model's list changes.
        connect(row, &QPushButton::clicked, this, [this, path = roots[i]] { model_.openRecentRoot(path); });
        recentLayout_->addWidget(row);
        recentRows_.push_back(row);
    }
    // With no recent roots, the caption is hidden too, not left above an empty list.
    recent_->setVisible(!roots.empty());
}

} // namespace vivirov
