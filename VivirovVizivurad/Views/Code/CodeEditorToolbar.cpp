/*
 * Lays out the editor's toolbar in one row: sidebar and file-list toggles, the open file's name
 * with an unsaved dot, the language capsule and a large-file notice, the status, then wrap, Ask,
 * Save, close and recent-files buttons. Model signals drive three refreshers: sync for the open
 * file and status, syncPanels for the toggles' tints and tooltips, and syncRecent for the recent
 * menu; all three run once at the end of the constructor. Each path that can change what needs
 * width ends in fitName, which decides what hides and how far the name shrinks. The Ask menu
 * reports through `ask`, with false for the whole file and true for the selection.
 */
#include "VivirovVizivurad/Views/Code/CodeEditorToolbar.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Code/CodeLanguage.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"

namespace vivirov {

using namespace CodeViewParts;

namespace {
// A fixed 7-by-7 gold disc; sync shows it only while the open file is dirty.
class Dot : public QWidget {
public:
    Dot() { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeSnapshot::palette.gold);
        painter.drawEllipse(rect());
    }
};
} // namespace

CodeEditorToolbar::CodeEditorToolbar(CodeWorkspaceModel& model, std::function<void(bool)> ask,
                                     std::function<bool()> canAskAboutSelection, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("code-editor-toolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    const QFont label = ThemeSnapshot::ui(12, QFont::Medium, FontDesign::rounded);
    // The toggles only flip model flags; their icons and tooltips follow in syncPanels through the
    // model's signals.
    sidebar_ = iconButton(QStringLiteral("sidebar.left"), 13, secondary(this), QString());
    sidebar_->setObjectName(QStringLiteral("code-sidebar-toggle"));
    sidebar_->setFixedSize(24, 22);
    connect(sidebar_, &QToolButton::clicked, this, [this] { model_.setSidebarFolded(!model_.sidebarFolded()); });
    row->addWidget(sidebar_);
    files_ = iconButton(QStringLiteral("sidebar.leading"), 13, secondary(this), QString());
    files_->setObjectName(QStringLiteral("code-files-toggle"));
    files_->setFixedSize(24, 22);
    connect(files_, &QToolButton::clicked, this, [this] { model_.setNavigatorFolded(!model_.navigatorFolded()); });
    row->addWidget(files_);
    // Starts empty; sync sets its text and fitName its minimum width.
    name_ = elidedName(QString(), label);
    name_->setObjectName(QStringLiteral("code-editor-name"));
    row->addWidget(name_);
    dot_ = new Dot;
    dot_->setToolTip(QStringLiteral("Unsaved changes (Ctrl+S to save)"));
    row->addWidget(dot_);
    language_ = new QLabel;
    language_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    language_->setContentsMargins(6, 2, 6, 2);
    // The capsule's fill is the palette's window-text colour at 6% alpha.
    QColor capsule = palette().color(QPalette::WindowText);
    capsule.setAlphaF(0.06f);
    language_->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border-radius:7px;}")
                                 .arg(tertiary(this).name(QColor::HexArgb), capsule.name(QColor::HexArgb)));
    row->addWidget(language_);
    colouringOff_ = new QLabel(QStringLiteral("highlighting off (large file)"));
    colouringOff_->setObjectName(QStringLiteral("code-colouring-off"));
    colouringOff_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    colouringOff_->setStyleSheet(QStringLiteral("color:%1;").arg(ThemeSnapshot::palette.orange.name()));
    // %L1 prints the limit with the locale's digit grouping.
    colouringOff_->setToolTip(QStringLiteral("The file is over the editor's colouring limit of %L1 characters")
                                  .arg(CodeWorkspaceModel::kHighlightLimit));
    row->addWidget(colouringOff_);
    row->addStretch(1);
    row->addSpacing(8);
    status_ = elided(QString(), Qt::ElideMiddle, ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    status_->setObjectName(QStringLiteral("code-editor-status"));
    // fitName reads this 260-pixel cap when it sets the status's minimum width.
    status_->setMaximumWidth(260);
    status_->setStyleSheet(QStringLiteral("color:%1;").arg(tertiary(this).name(QColor::HexArgb)));
    row->addWidget(status_);

    wrap_ = iconButton(QStringLiteral("text.wrap"), 13, secondary(this), QString());
    wrap_->setObjectName(QStringLiteral("code-wrap-toggle"));
    wrap_->setFixedSize(24, 22);
    connect(wrap_, &QToolButton::clicked, this, [this] { model_.setWrapLines(!model_.wrapLines()); });
    row->addWidget(wrap_);

    ask_ = new PillButton(QStringLiteral("Ask Vivirov"), ThemeSnapshot::palette.cyan);
    ask_->setIcon(Symbols::icon(QStringLiteral("sparkles"), ThemeSnapshot::palette.cyan, 12));
    ask_->setIconSize(QSize(12, 12));
    ask_->setFont(label);
    ask_->setToolTip(QStringLiteral("Hand this file/selection to Vizivurad Chat as context"));
    askMenu_ = new QMenu(ask_);
    askFile_ = askMenu_->addAction(Symbols::icon(QStringLiteral("doc.text"), secondary(this), 14),
                                   QStringLiteral("Ask about this file"));
    askSelection_ = askMenu_->addAction(Symbols::icon(QStringLiteral("textformat"), secondary(this), 14),
                                        QStringLiteral("Ask about selection"));
    // Whether the selection entry is enabled is asked each time the menu opens, not kept.
    connect(askMenu_, &QMenu::aboutToShow, this,
            [this, canAskAboutSelection] { askSelection_->setEnabled(canAskAboutSelection()); });
    connect(askFile_, &QAction::triggered, this, [ask] { ask(false); });
    connect(askSelection_, &QAction::triggered, this, [ask] { ask(true); });
    ask_->setMenu(askMenu_);
    row->addWidget(ask_);

    save_ = new PillButton(QStringLiteral("Save"), secondary(this));
    save_->setObjectName(QStringLiteral("code-save"));
    save_->setFont(label);
    save_->setIconSize(QSize(12, 12));
    save_->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    connect(save_, &QPushButton::clicked, this, [this] { model_.saveOpenFile(); });
    row->addWidget(save_);
    close_ = iconButton(QStringLiteral("xmark"), 10, secondary(this), QStringLiteral("Close file"));
    close_->setFixedSize(22, 22);
    connect(close_, &QToolButton::clicked, this, [this] { model_.closeOpenFile(); });
    row->addWidget(close_);

    recent_ = iconButton(QStringLiteral("clock"), 12, secondary(this), QStringLiteral("Recent files"));
    recent_->setFixedSize(24, 22);
    recent_->setPopupMode(QToolButton::InstantPopup);
    // Hides the arrow a menu button would otherwise draw.
    recent_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;width:0;}"));
    recentMenu_ = new QMenu(recent_);
    recent_->setMenu(recentMenu_);
    row->addWidget(recent_);

    connect(&model_, &CodeWorkspaceModel::openFileChanged, this, &CodeEditorToolbar::sync);
    connect(&model_, &CodeWorkspaceModel::editorStatusChanged, this, &CodeEditorToolbar::sync);
    connect(&model_, &CodeWorkspaceModel::recentFilesChanged, this, &CodeEditorToolbar::syncRecent);
    connect(&model_, &CodeWorkspaceModel::navigatorFoldedChanged, this, &CodeEditorToolbar::syncPanels);
    connect(&model_, &CodeWorkspaceModel::sidebarFoldedChanged, this, &CodeEditorToolbar::syncPanels);
    connect(&model_, &CodeWorkspaceModel::wrapLinesChanged, this, &CodeEditorToolbar::syncPanels);
    sync();
    syncRecent();
    syncPanels();
}

void CodeEditorToolbar::sync() {
    const auto& file = model_.openFile();
    // With no file open, every use of `file` below is guarded by `open`.
    const bool open = file.has_value();
    const bool dirty = open && file->isDirty();
    name_->setText(open ? QString::fromStdString(CodePath::shownName(file->url)) : QStringLiteral("No file open"));
    // An open file's name uses the default colour; the placeholder is drawn in the secondary
    // colour.
    name_->setStyleSheet(open ? QString() : QStringLiteral("color:%1;").arg(secondary(this).name(QColor::HexArgb)));
    dot_->setVisible(dirty);
    // With no file the language label keeps its last text; fitName hides it then.
    if (open) {
        const QString language = QString::fromStdString(CodeLanguages::shownName(file->url));
        language_->setText(language);
        language_->setToolTip(file->highlightSkipped
                                  ? QStringLiteral("Language: %1 — not coloured: the file is over the editor's "
                                                   "colouring limit")
                                        .arg(language)
                                  : QStringLiteral("Language: %1 — picked from the file's name; it sets the "
                                                   "editor's colours")
                                        .arg(language));
    }
    // Counted on the text as it is now: an edit can take it past the limit
    // or back under it.
    colouringOff_->setVisible(open && CodeWorkspaceModel::overColouringLimit(file->text));
    status_->setText(QString::fromStdString(model_.editorStatus()));
    // The status may be cut to fit; the whole of it is a hover away.
    status_->setToolTip(status_->text());
    ask_->setVisible(open);
    wrap_->setVisible(open);
    save_->setVisible(open);
    close_->setVisible(open);
    // Save shows for any open file but is enabled only with unsaved changes.
    save_->setEnabled(dirty);
    fitName();
    // Every keystroke lands here; the pill is redrawn only when it turns.
    if (shownDirty_ == dirty) return;
    shownDirty_ = dirty;
    // Dirty gives a gold tint and icon; clean goes back to the secondary colour.
    save_->setTint(dirty ? ThemeSnapshot::palette.gold : secondary(this));
    save_->setIcon(Symbols::icon(QStringLiteral("square.and.arrow.down"),
                                 dirty ? ThemeSnapshot::palette.gold : secondary(this), 12));
}

void CodeEditorToolbar::setTrailingReserve(int pixels) {
    QMargins margins = layout()->contentsMargins();
    // The right margin is the base 16 plus the reserve, e.g. 40 gives 56; an unchanged value
    // returns before touching the layout.
    if (margins.right() == 16 + pixels) return;
    margins.setRight(16 + pixels);
    layout()->setContentsMargins(margins);
    fitName();
}

QSize CodeEditorToolbar::minimumSizeHint() const {
    const QSize least = layout()->minimumSize();
    // Leaves the name's current minimum out, so the parent can make the toolbar narrower than
    // that; fitName then shrinks the name to the room it gets.
    return {least.width() - name_->minimumWidth(), least.height()};
}

void CodeEditorToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitName();
}

void CodeEditorToolbar::fitName() {
    // What gives way on a narrow editor, first to last: the status (often a
    // path; it takes only the room left), the file's name down to a short
    // middle-cut form, the language capsule, then the rest of the name. The
    // controls keep their symbols and titles.
    const QFontMetrics metrics = name_->fontMetrics();
    // The name's full width plus one pixel, capped at 240; e.g. a name measuring 300 counts as
    // 240.
    const int whole = std::min(metrics.horizontalAdvance(name_->text()) + 1, 240);
    // The width of a sample middle-cut name, never above `whole`: the name keeps this much before
    // the status and language give way.
    const int shortForm = std::min(whole, metrics.horizontalAdvance(QStringLiteral("abcd\u2026efgh.ext")));
    const bool open = model_.openFile().has_value();
    // Cleared first so the name's old minimum isn't counted against the room measured below.
    name_->setMinimumWidth(0);
    // The status shows whole (up to its cap) or not at all: a middle-cut
    // "O…B" tells nobody anything.
    status_->setMinimumWidth(
        std::min(status_->fontMetrics().horizontalAdvance(status_->text()) + 1, status_->maximumWidth()));
    status_->setVisible(!model_.editorStatus().empty());
    language_->setVisible(open);
    // Invalidates the layout so the visibility changes just made are counted, then returns the
    // width left over after every item's minimum.
    const auto room = [this] {
        layout()->invalidate();
        return contentsRect().width() - layout()->minimumSize().width();
    };
    // The status goes first, then the language; each hides only while the room is under the short
    // form. E.g. room 30 against a short form of 80 hides the status; if that leaves 120, the
    // language stays.
    for (QWidget* yielding : {status_, language_})
        if (yielding->isVisibleTo(this) && room() < shortForm) yielding->setVisible(false);
    // The name takes whatever room remains, from 0 up to its whole width.
    name_->setMinimumWidth(std::clamp(room(), 0, whole));
}

void CodeEditorToolbar::syncPanels() {
    // Each panel toggle is cyan while its panel shows and secondary while folded; wrap is cyan
    // while wrapping is on.
    const bool folded = model_.navigatorFolded(), wrapping = model_.wrapLines(), bare = model_.sidebarFolded();
    sidebar_->setToolTip(bare ? QStringLiteral("Show the sidebar") : QStringLiteral("Hide the sidebar"));
    sidebar_->setIcon(Symbols::icon(QStringLiteral("sidebar.left"), bare ? secondary(this) : ThemeSnapshot::palette.cyan, 13));
    files_->setToolTip(folded ? QStringLiteral("Show the file list") : QStringLiteral("Hide the file list"));
    files_->setIcon(Symbols::icon(QStringLiteral("sidebar.leading"),
                                  folded ? secondary(this) : ThemeSnapshot::palette.cyan, 13));
    wrap_->setToolTip(wrapping ? QStringLiteral("Stop wrapping long lines") : QStringLiteral("Wrap long lines"));
    wrap_->setIcon(Symbols::icon(QStringLiteral("text.wrap"), wrapping ? ThemeSnapshot::palette.cyan : secondary(this), 13));
}

void CodeEditorToolbar::syncRecent() {
    // Rebuilt from scratch; each action captures its own path by value.
    recentMenu_->clear();
    for (const std::string& path : model_.recentFiles()) {
        QAction* item = recentMenu_->addAction(QString::fromStdString(CodePath::shownName(path)));
        connect(item, &QAction::triggered, this, [this, path] { model_.openRecentFile(path); });
    }
    // The button hides while the list is empty, and fitName reruns because that frees or takes
    // width.
    recent_->setVisible(!model_.recentFiles().empty());
    fitName();
}

} // namespace vivirov
