/*
 * Lists chat sessions in a scroll area without building a widget per session. The canvas is sized
 * for every session, but SidebarRow widgets are made only as they come into view, kept in rows_ by
 * session id and placed by index in sessions_. setSessions drops rows for sessions that are gone
 * and retitles changed ones. placeRows and buildVisibleRows then lay out rows and create missing
 * ones. Rename lays a TitleEditor over a row and delete asks through a message box; both start
 * from a context menu or from F2 and Delete on the focused or active session.
 */
#include "VivirovVizivurad/Views/App/Sidebar/SessionListView.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>

#include <algorithm>
#include <set>

#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {
namespace {

// The one style every session row uses, which is why rowHeight can measure a single row.
const SidebarRow::Style kSessionRow{QStringLiteral("bubble.left"), 12.5, 18, 8, 6, true, true, false, 11};

} // namespace

SessionListView::SessionListView(SidebarModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model), canvas_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    // Not resizable: placeRows sets the canvas size itself from the session count.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(canvas_);
    canvas_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Scrolling builds the rows that have just come into view.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SessionListView::buildVisibleRows);
    auto keyOnRows = [this](QKeySequence key, auto act) {
        auto* shortcut = new QShortcut(key, this);
        // The keys act only while focus is in this list or one of its rows.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, act] {
            if (editor_) return; // the keys belong to the editor while it is open
            // act is a member pointer, so the same wrapper serves beginRename and confirmDelete.
            if (auto id = keyTarget()) (this->*act)(*id);
        });
    };
    keyOnRows(QKeySequence(Qt::Key_F2), &SessionListView::beginRename);
    keyOnRows(QKeySequence(Qt::Key_Delete), &SessionListView::confirmDelete);
}

const ChatSessionRef* SessionListView::session(const UUID& id) const {
    auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const ChatSessionRef& s) { return s.id == id; });
    return found == sessions_.end() ? nullptr : &*found;
}

std::optional<UUID> SessionListView::keyTarget() const {
    // A focused row wins; otherwise the active session; otherwise no target and the key does
    // nothing.
    for (const auto& [id, row] : rows_)
        if (row->hasFocus()) return id;
    for (const ChatSessionRef& listed : sessions_)
        if (model_.isActive(listed)) return listed.id;
    return std::nullopt;
}

void SessionListView::showMenu(const UUID& id, const QPoint& global) {
    // Only one menu is open at a time.
    if (menu_) menu_->close();
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    QAction* rename = menu_->addAction(kRename, this, [this, id] { beginRename(id); });
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    QAction* remove = menu_->addAction(kDelete, this, [this, id] { confirmDelete(id); });
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    menu_->popup(global);
}

namespace {
// Ends the editor on Escape (cancel); Return is the line edit's own.
class TitleEditor : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Escape cancels and never reaches QLineEdit; every other key behaves as usual.
        if (event->key() == Qt::Key_Escape && onEscape) return onEscape();
        QLineEdit::keyPressEvent(event);
    }
};
} // namespace

void SessionListView::beginRename(const UUID& id) {
    const ChatSessionRef* listed = session(id);
    if (!listed) return;
    // Any rename already under way is cancelled first, so only one editor exists.
    if (editor_) endRename(false);
    // The position in sessions_, found by pointer difference, gives the row's y, since rows are
    // placed at index times step.
    const int index = int(listed - sessions_.data());
    ensureVisible(0, index * (rowHeight() + kSpacing) + rowHeight() / 2, 0, rowHeight());
    // Scrolling may not have built the row yet, so it is built here; if it still cannot be built
    // there is nothing to edit over.
    buildVisibleRows();
    SidebarRow* shown = row(id);
    if (!shown) return;
    auto* editor = new TitleEditor(QString::fromStdString(listed->title), canvas_);
    editor->setObjectName(QStringLiteral("session-title-editor"));
    editor->setPlaceholderText(SidebarModel::sessionTitle({id, ""}));
    editor->setFont(shown->font());
    // Over the row's text, after its bar and symbol.
    const int textLeft = 2 + 12 + shown->style().symbolBox + shown->style().spacing - 4;
    editor->setGeometry(shown->geometry().adjusted(textLeft, 2, -6, -2));
    editor->onEscape = [this] { endRename(false); };
    connect(editor, &QLineEdit::returnPressed, this, [this] { endRename(true); });
    // Losing focus keeps the typed title; endRename clears editor_, so Return followed by
    // editingFinished does not commit twice.
    connect(editor, &QLineEdit::editingFinished, this, [this] {
        if (editor_ && !editor_->hasFocus()) endRename(true); // focus left: keep what was typed
    });
    editor_ = editor;
    renaming_ = id;
    editor->show();
    editor->selectAll();
    editor->setFocus(Qt::OtherFocusReason);
}

void SessionListView::endRename(bool commit) {
    if (!editor_ || !renaming_) return;
    QLineEdit* editor = editor_;
    const UUID id = *renaming_;
    const QString title = editor->text();
    // Cleared before hiding and refocusing, so the editingFinished that focus loss can cause finds
    // no editor and does nothing.
    editor_ = nullptr;
    renaming_.reset();
    editor->hide();
    editor->deleteLater();
    // Focus returns to the row, so F2 and Delete still target it.
    if (SidebarRow* shown = row(id)) shown->setFocus(Qt::OtherFocusReason);
    // The rename happens after the editor is gone, so a list rebuild it causes meets no open
    // editor.
    if (commit) model_.renameSession(id, title);
}

void SessionListView::confirmDelete(const UUID& id) {
    const ChatSessionRef* listed = session(id);
    // Nothing happens for an unknown id or while a question is already open.
    if (!listed || question_) return;
    auto* question = new QMessageBox(QMessageBox::Question, QStringLiteral("Delete Chat"),
                                     SidebarModel::deleteQuestion(*listed), QMessageBox::NoButton, window());
    question->setObjectName(QStringLiteral("delete-chat-question"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = question->addButton(kDelete, QMessageBox::DestructiveRole);
    question->addButton(QMessageBox::Cancel);
    // Cancel is the default, so Return dismisses the box without deleting.
    question->setDefaultButton(QMessageBox::Cancel);
    // Only the destructive button deletes; closing or cancelling leaves the session.
    connect(remove, &QPushButton::clicked, this, [this, id] { model_.deleteSession(id); });
    question_ = question;
    question->open();
}

int SessionListView::rowHeight() const {
    // Every session row has the one style, so one measure serves them all.
    // Measured again when the text size changes.
    static thread_local int measured = 0;
    static thread_local double measuredAt = 0;
    // The cached height is measured again whenever the text scale differs from the scale it was
    // taken at.
    if (!measured || measuredAt != ThemeSnapshot::scale) {
        // A throwaway empty-titled row is measured for its preferred height.
        measured = SidebarRow(kSessionRow, QString()).sizeHint().height();
        measuredAt = ThemeSnapshot::scale;
    }
    return measured;
}

void SessionListView::setSessions(const std::vector<ChatSessionRef>& sessions) {
    std::set<UUID> listed;
    for (const ChatSessionRef& session : sessions) listed.insert(session.id);
    // Rows whose session is no longer listed are deleted, cancelling a rename that was on one of
    // them.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        if (renaming_ == it->first) endRename(false);
        it->second->deleteLater();
        it = rows_.erase(it);
    }
    for (const ChatSessionRef& session : sessions) {
        auto row = rows_.find(session.id);
        // Sessions without a built row are skipped; their rows are made when they scroll into
        // view.
        if (row == rows_.end()) continue;
        // Only a row whose title changed is touched.
        const QString title = SidebarModel::sessionTitle(session);
        if (row->second->text() != title) {
            row->second->setText(title);
            row->second->setToolTip(title);
            row->second->setAccessibleName(title);
            row->second->update();
        }
    }
    sessions_ = sessions;
    // Placement runs after sessions_ changes, because a row's index, and so its y, may have moved.
    placeRows();
}

void SessionListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeRows();
}

void SessionListView::placeRows() {
    const int count = int(sessions_.size());
    const int step = rowHeight() + kSpacing;
    // With no gap after the last row, 3 sessions at a step of 30 and a spacing of 2 give 88 px
    // plus the bottom padding; no sessions give 0.
    const int height = count ? count * step - kSpacing + kBottomPadding : 0;
    canvas_->resize(viewport()->width(), height);
    // Never negative, even in a viewport narrower than both side paddings.
    const int width = std::max(0, viewport()->width() - 2 * kSidePadding);
    for (int i = 0; i < count; ++i) {
        auto row = rows_.find(sessions_[size_t(i)].id);
        if (row != rows_.end()) row->second->setGeometry(kSidePadding, i * step, width, rowHeight());
    }
    buildVisibleRows();
}

// Builds only the missing rows in view: at a step of 30, a scroll of 95 and a 200 px viewport,
// indexes 3 to 9, clamped to the last session. Rows that scroll out are kept.
void SessionListView::buildVisibleRows() {
    if (sessions_.empty()) return;
    const int step = rowHeight() + kSpacing;
    const int top = verticalScrollBar()->value();
    const int first = std::max(0, top / step);
    const int last = std::min(int(sessions_.size()) - 1, (top + viewport()->height()) / step);
    const int width = std::max(0, viewport()->width() - 2 * kSidePadding);
    for (int i = first; i <= last; ++i) {
        const ChatSessionRef& session = sessions_[size_t(i)];
        if (rows_.count(session.id)) continue;
        SidebarRow* row = makeRow(session);
        row->setGeometry(kSidePadding, i * step, width, rowHeight());
        row->show();
    }
}

SidebarRow* SessionListView::makeRow(const ChatSessionRef& session) {
    const QString title = SidebarModel::sessionTitle(session);
    auto* row = new SidebarRow(kSessionRow, title, canvas_);
    row->setToolTip(title);
    row->setAccessibleName(title);
    // The id is copied into the lambda, so the click selects this session even after the list is
    // reordered.
    connect(row, &SidebarRow::clicked, &model_, [this, id = session.id] { model_.selectSession(id); });
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this,
            [this, row, id = session.id](const QPoint& at) { showMenu(id, row->mapToGlobal(at)); });
    // Registered before styling, so buildVisibleRows skips this session from now on.
    rows_[session.id] = row;
    style(row, session);
    return row;
}

void SessionListView::style(SidebarRow* row, const ChatSessionRef& session) const {
    // The active session gets cyan and the primary colour at Medium weight; the others get
    // secondary colours at Normal weight.
    const bool active = model_.isActive(session);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    row->setLook(active, active ? cyan : SidebarRow::secondary(this),
                 active ? SidebarRow::primary(this) : SidebarRow::secondary(this),
                 active ? QFont::Medium : QFont::Normal);
}

void SessionListView::restyle() {
    // Only built rows are restyled; new rows are styled in makeRow as they are made.
    for (const ChatSessionRef& session : sessions_)
        if (SidebarRow* built = row(session.id)) style(built, session);
    // However small the window, one row shows whole without a scrollbar;
    // the rows follow the text size.
    setMinimumHeight(rowHeight() + kBottomPadding);
    // Rows are placed again because a new text scale can change rowHeight.
    placeRows();
}

std::vector<SidebarRow*> SessionListView::builtRows() const {
    std::vector<SidebarRow*> out;
    for (const ChatSessionRef& session : sessions_)
        if (SidebarRow* built = row(session.id)) out.push_back(built);
    return out;
}

SidebarRow* SessionListView::row(const UUID& id) const {
    auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

} // namespace vivirov
