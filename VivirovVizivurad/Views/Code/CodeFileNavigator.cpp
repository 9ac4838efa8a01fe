/*
 * Shows the open folder as a sidebar: a header with the folder name, its home-abbreviated path and
 * a git branch badge; a filter field with a spinner and a clear button; and one list view. The
 * list shows either the expanded tree or the filter's results. Every control writes to
 * CodeWorkspaceModel, and the model's change signals drive three sync methods that redraw the
 * header, the filter bar and the rows. syncRows flattens the tree with visibleRows, or takes the
 * filter results at depth zero, and hands them to CodeNavigatorRows. The static helpers pick
 * icons, parent paths, git colours and labels without touching any widget.
 */
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/Spinner.h"
#include "VivirovVizivurad/Views/Code/CodeNavigatorRows.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Views/Code/DiffViewer.h"

namespace vivirov {

using namespace CodeViewParts;

// --- pure tables ---

std::vector<CodeFileNavigator::FlatRow> CodeFileNavigator::visibleRows(
    const std::optional<std::string>& root, const std::map<std::string, std::vector<CodeFileEntry>>& cache,
    const std::set<std::string>& expanded) {
    std::vector<FlatRow> rows;
    if (!root) return rows;
    // An explicit stack keeps a deep tree from deepening the call stack.
    struct Walk {
        // One frame per folder being walked: its cached listing, the index of the next child to
        // emit, and the depth at which those children are drawn.
        const std::vector<CodeFileEntry>* children;
        size_t next;
        int depth;
    };
    std::vector<Walk> stack;
    auto enter = [&](const std::string& path, int depth) {
        auto found = cache.find(path);
        // A folder missing from the cache, or with an empty listing, pushes no frame. An expanded
        // folder whose listing has not arrived therefore shows only its own row.
        if (found != cache.end() && !found->second.empty()) stack.push_back({&found->second, 0, depth});
    };
    enter(*root, 0);
    while (!stack.empty()) {
        Walk& top = stack.back();
        // A finished listing pops its frame, and the walk resumes in the parent at the child after
        // that folder.
        if (top.next == top.children->size()) {
            stack.pop_back();
            continue;
        }
        const CodeFileEntry& child = (*top.children)[top.next++];
        const int depth = top.depth;
        rows.push_back({child, depth});
        // Entering after the row is pushed puts a folder's children directly below it, depth-first
        // in listing order. For example, a root holding an expanded a/ (containing x) and a file b
        // gives a at 0, x at 1, then b at 0. top is not read after enter, because push_back may
        // move the stack's storage.
        if (child.isDir && expanded.count(child.url)) enter(child.url, depth + 1);
    }
    return rows;
}

// Looks up the lower-cased extension. The source-code set is checked first and gets the brackets
// symbol, then the table is consulted, and any other extension falls back to the plain document
// symbol.
QString CodeFileNavigator::fileIcon(const CodeFileEntry& entry) {
    QString ext = QString::fromStdString(CodePath::extension(entry.url)).toLower();
    static const std::map<QString, QString> icons = {
        {"swift", "swift"},
        {"md", "doc.richtext"},
        {"markdown", "doc.richtext"},
        {"json", "curlybraces"},
        {"yaml", "curlybraces"},
        {"yml", "curlybraces"},
        {"toml", "curlybraces"},
        {"sh", "terminal"},
        {"zsh", "terminal"},
        {"bash", "terminal"},
        {"png", "photo"},
        {"jpg", "photo"},
        {"jpeg", "photo"},
        {"gif", "photo"},
        {"svg", "photo"},
        {"webp", "photo"},
    };
    for (const char* code : {"py", "js", "ts", "tsx", "jsx", "c", "cpp", "h", "hpp", "rs", "go"})
        if (ext == QLatin1String(code)) return QStringLiteral("chevron.left.forwardslash.chevron.right");
    auto found = icons.find(ext);
    return found != icons.end() ? found->second : QStringLiteral("doc");
}

std::string CodeFileNavigator::parentPath(const CodeFileEntry& entry, const std::string& root) {
    const std::string folder = CodePath::parent(entry.url);
    // Prefix test against root: a parent folder that does not start with root's characters yields
    // an empty string.
    if (folder.compare(0, root.size(), root) != 0) return {};
    const std::string rest = folder.substr(root.size());
    // The result is the parent with root's characters cut off, or "." for a file directly in root.
    // With root "/w" and a parent "/w/src", the result is "/src".
    return rest.empty() ? "." : rest;
}

QColor CodeFileNavigator::gitColor(const std::string& code) {
    // Letters are checked in order, so untracked or added wins over deleted. Every other code,
    // renamed included, falls through to gold.
    if (code.find('?') != std::string::npos || code.find('A') != std::string::npos) return DiffColor::addition();
    if (code.find('D') != std::string::npos) return DiffColor::deletion();
    return ThemeSnapshot::palette.gold;
}

QString CodeFileNavigator::gitLabel(const std::string& code) {
    // Same precedence as gitColor, with renamed checked after deleted and modified as the default.
    // A code holding both A and D reads as added.
    if (code.find('?') != std::string::npos) return QStringLiteral("untracked");
    if (code.find('A') != std::string::npos) return QStringLiteral("added");
    if (code.find('D') != std::string::npos) return QStringLiteral("deleted");
    if (code.find('R') != std::string::npos) return QStringLiteral("renamed");
    return QStringLiteral("modified");
}

// --- the view ---

CodeFileNavigator::CodeFileNavigator(CodeWorkspaceModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("code-navigator"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: folder name with refresh and close, then the path and branch.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(symbol(QStringLiteral("folder.fill"), 12, ThemeSnapshot::palette.gold));
    title_ = elidedName(QString(), ThemeSnapshot::ui(15, QFont::DemiBold, FontDesign::rounded));
    titleLine->addWidget(title_, 1);
    refresh_ = iconButton(QStringLiteral("arrow.clockwise"), 11, secondary(this), QStringLiteral("Refresh tree + git status"));
    close_ = iconButton(QStringLiteral("xmark"), 10, secondary(this), QStringLiteral("Close folder"));
    titleLine->addWidget(refresh_);
    titleLine->addWidget(close_);
    header->addLayout(titleLine);
    auto* pathLine = new QHBoxLayout;
    pathLine->setSpacing(4);
    path_ = elidedName(QString(), monospace(10.5));
    path_->setStyleSheet(QStringLiteral("color:%1;").arg(tertiary(this).name(QColor::HexArgb)));
    pathLine->addWidget(path_, 1);
    branch_ = new QWidget;
    branch_->setObjectName(QStringLiteral("code-branch-badge"));
    auto* badge = new QHBoxLayout(branch_);
    badge->setContentsMargins(6, 2, 6, 2);
    badge->setSpacing(3);
    badge->addWidget(symbol(QStringLiteral("point.topleft.down.curvedto.point.bottomright.up"), 8,
                            ThemeSnapshot::palette.cyan));
    branchName_ = new QLabel;
    branchName_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    QColor badgeFill = ThemeSnapshot::palette.cyan;
    // The badge's background is the theme's cyan at 12% opacity, under cyan text.
    badgeFill.setAlphaF(0.12f);
    branch_->setStyleSheet(QStringLiteral("#code-branch-badge{background:%1;border-radius:8px;} QLabel{color:%2;}")
                               .arg(badgeFill.name(QColor::HexArgb), ThemeSnapshot::palette.cyan.name()));
    badge->addWidget(branchName_);
    pathLine->addWidget(branch_);
    header->addLayout(pathLine);
    column->addLayout(header);
    column->addWidget(divider());

    // Filter bar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 16, 8);
    bar->setSpacing(8);
    bar->addWidget(symbol(QStringLiteral("line.3.horizontal.decrease.circle"), 11, secondary(this)));
    field_ = new QLineEdit;
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("Filter files\u2026"));
    field_->setFont(ThemeSnapshot::ui(13, QFont::Normal, FontDesign::standard));
    field_->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;}"));
    bar->addWidget(field_, 1);
    spinner_ = new Spinner(12);
    clear_ = iconButton(QStringLiteral("xmark.circle.fill"), 11, secondary(this), QStringLiteral("Clear filter"));
    bar->addWidget(spinner_);
    bar->addWidget(clear_);
    column->addLayout(bar);
    column->addWidget(divider());

    // Content: one list view for the tree and the filter's results.
    noMatches_ = new QLabel(QStringLiteral("No matches"));
    noMatches_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    noMatches_->setContentsMargins(16, 16, 16, 16);
    noMatches_->setStyleSheet(QStringLiteral("color:%1;").arg(tertiary(this).name(QColor::HexArgb)));
    column->addWidget(noMatches_);
    rows_ = new CodeNavigatorRows(model_, this);
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("code-navigator-list"));
    list_->setModel(rows_);
    list_->setItemDelegate(new CodeNavigatorDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(0);
    // Rows of one list are all one height (tree rows, or results with their
    // parent line), so the view never measures rows it does not show.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setMouseTracking(true);
    list_->setContentsMargins(0, 4, 0, 4);
    list_->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_, 1);

    connect(list_, &QListView::clicked, this, &CodeFileNavigator::activate);
    // Clicks and keyboard activation both go through activate, so Enter opens a file just as a
    // click does.
    connect(list_, &QListView::activated, this, &CodeFileNavigator::activate);
    connect(refresh_, &QToolButton::clicked, this, [this] {
        model_.refreshTree();
        model_.refreshGitStatus();
    });
    connect(close_, &QToolButton::clicked, this, [this] { model_.closeWorkspace(); });
    // textEdited fires only for the user's own typing. syncFilterBar's setText, for a filter
    // changed in the model, therefore does not send the filter back again.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setFilter(text.toStdString());
        model_.applyFilter();
    });
    // Clearing stores an empty filter and applies it, like a user deleting the text.
    connect(clear_, &QToolButton::clicked, this, [this] {
        model_.setFilter({});
        model_.applyFilter();
    });

    connect(&model_, &CodeWorkspaceModel::rootChanged, this, [this] {
        syncHeader();
        syncRows();
    });
    connect(&model_, &CodeWorkspaceModel::isGitRepoChanged, this, &CodeFileNavigator::syncHeader);
    connect(&model_, &CodeWorkspaceModel::gitBranchChanged, this, &CodeFileNavigator::syncHeader);
    connect(&model_, &CodeWorkspaceModel::filterChanged, this, &CodeFileNavigator::syncFilterBar);
    connect(&model_, &CodeWorkspaceModel::filteringChanged, this, &CodeFileNavigator::syncFilterBar);
    // Any of these changes rebuilds the whole row list. It is flattened afresh each time rather
    // than patched.
    for (auto signal : {&CodeWorkspaceModel::childrenCacheChanged, &CodeWorkspaceModel::expandedChanged,
                        &CodeWorkspaceModel::filterResultsChanged, &CodeWorkspaceModel::gitStatusChanged,
                        &CodeWorkspaceModel::selectedPathChanged})
        connect(&model_, signal, this, &CodeFileNavigator::syncRows);
    syncHeader();
    syncFilterBar();
    syncRows();
}

void CodeFileNavigator::syncHeader() {
    const auto& root = model_.root();
    title_->setText(root ? QString::fromStdString(CodePath::shownName(*root)) : QStringLiteral("No folder"));
    path_->setText(root ? abbreviateHome(*root) : QString());
    // The badge is hidden outside a repository or when the branch name is empty, although its text
    // is still set either way.
    const bool badge = model_.isGitRepo() && !model_.gitBranch().empty();
    branchName_->setText(QString::fromStdString(model_.gitBranch()));
    branch_->setVisible(badge);
}

void CodeFileNavigator::syncFilterBar() {
    const QString text = QString::fromStdString(model_.filter());
    // Only differing text is written, so a model change that echoes what the user typed leaves the
    // caret and selection alone.
    if (field_->text() != text) field_->setText(text);
    spinner_->setVisible(model_.filtering());
    // The clear button shows only for a non-empty filter with no search running; the spinner
    // stands in while one runs.
    clear_->setVisible(!model_.filtering() && !model_.filter().empty());
}

void CodeFileNavigator::syncRows() {
    const bool wasFilter = showsFilter_;
    // Any filter result list, even an empty one, replaces the tree. An empty one shows "No
    // matches" instead.
    showsFilter_ = model_.filterResults().has_value();
    const auto& root = model_.root();
    std::vector<FlatRow> rows;
    if (showsFilter_) {
        rows.reserve(model_.filterResults()->size());
        // Results are flat rows at depth zero. The flag passed to setRows tells the rows model
        // they are results rather than tree rows.
        for (const CodeFileEntry& entry : *model_.filterResults()) rows.push_back({entry, 0});
    } else {
        rows = visibleRows(root, model_.childrenCache(), model_.expanded());
    }
    rows_->setRows(std::move(rows), showsFilter_);
    noMatches_->setVisible(showsFilter_ && model_.filterResults()->empty());
    // The tree coming back into view asks for the root's listing.
    if (wasFilter && !showsFilter_ && isVisible() && root) model_.loadChildren(*root, false);
}

void CodeFileNavigator::activate(const QModelIndex& index) {
    // An index that maps to no row, such as a stale one, is ignored.
    const std::optional<CodeNavigatorRow> row = rows_->row(index);
    if (!row) return;
    const CodeFileEntry entry = row->entry; // the call may replace the rows
    // A directory toggles its expansion in the model; a file asks the model to open it.
    if (entry.isDir) model_.toggleDirectory(entry);
    else model_.requestOpenFile(entry);
}

void CodeFileNavigator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the navigator asks for the root's listing again, unless filter results are shown,
    // with the same argument syncRows uses.
    if (!showsFilter_ && model_.root()) model_.loadChildren(*model_.root(), false);
}

void CodeFileNavigator::paintEvent(QPaintEvent*) {
    // The navigator paints its own sidebar glass fill behind the transparent list and fields.
    QPainter(this).fillRect(rect(), GlassPanel::fill(GlassPanel::Material::sidebar, palette()));
}

} // namespace vivirov
