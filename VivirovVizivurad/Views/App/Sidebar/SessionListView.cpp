#include "VivirovVizivurad/Views/App/Sidebar/SessionListView.h"

#include <QScrollBar>

#include <algorithm>
#include <set>

#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {
namespace {

const SidebarRow::Style kSessionRow{QStringLiteral("bubble.left"), 12.5, 18, 8, 6, true, true, false, 11};

} // namespace

SessionListView::SessionListView(SidebarModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model), canvas_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(canvas_);
    canvas_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SessionListView::buildVisibleRows);
}

int SessionListView::rowHeight() const {
    // Every session row has the one style, so one measure serves them all.
    static thread_local int measured = 0;
    if (!measured) measured = SidebarRow(kSessionRow, QString()).sizeHint().height();
    return measured;
}

void SessionListView::setSessions(const std::vector<ChatSessionRef>& sessions) {
    std::set<UUID> listed;
    for (const ChatSessionRef& session : sessions) listed.insert(session.id);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        it->second->deleteLater();
        it = rows_.erase(it);
    }
    for (const ChatSessionRef& session : sessions) {
        auto row = rows_.find(session.id);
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
    placeRows();
}

void SessionListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeRows();
}

void SessionListView::placeRows() {
    const int count = int(sessions_.size());
    const int step = rowHeight() + kSpacing;
    const int height = count ? count * step - kSpacing + kBottomPadding : 0;
    canvas_->resize(viewport()->width(), height);
    const int width = std::max(0, viewport()->width() - 2 * kSidePadding);
    for (int i = 0; i < count; ++i) {
        auto row = rows_.find(sessions_[size_t(i)].id);
        if (row != rows_.end()) row->second->setGeometry(kSidePadding, i * step, width, rowHeight());
    }
    buildVisibleRows();
}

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
    connect(row, &SidebarRow::clicked, &model_, [this, id = session.id] { model_.selectSession(id); });
    rows_[session.id] = row;
    style(row, session);
    return row;
}

void SessionListView::style(SidebarRow* row, const ChatSessionRef& session) const {
    const bool active = model_.isActive(session);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    row->setLook(active, active ? cyan : SidebarRow::secondary(this),
                 active ? SidebarRow::primary(this) : SidebarRow::secondary(this),
                 active ? QFont::Medium : QFont::Normal);
}

void SessionListView::restyle() {
    for (const ChatSessionRef& session : sessions_)
        if (SidebarRow* built = row(session.id)) style(built, session);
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
