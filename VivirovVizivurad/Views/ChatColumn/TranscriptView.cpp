#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/ChatColumn/ActivityBadge.h"
#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

// A row's place in the list: a fixed estimate until the row is first near
// the visible area, then the bubble itself. A row that arrives while the
// list is on screen rises into its place from its bottom edge, fading in; a
// row removed then sinks out the same way before its place closes.
class TranscriptSlot : public QWidget {
public:
    static constexpr int estimatedHeight = 56;

    // The layout waits for the bubble: a long chat makes a slot per message
    // on every rebuild of the window.
    TranscriptSlot(UUID id, QWidget* parent) : QWidget(parent), id_(id) {
        setFixedHeight(estimatedHeight);
        QObject::connect(&motion_, &MotionDriver::advanced, this, [this] { applyEntrance(); });
    }
    const UUID& id() const { return id_; }
    MessageBubble* bubble() const { return bubble_; }
    void build(const TranscriptRow& row) {
        if (bubble_) return;
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        bubble_ = new MessageBubble(row.message, row.streaming, this, row.comesWhole, row.contentBytes);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bubble_);
        bubble_->show();
        applyEntrance();
    }
    void enter() {
        motion_.land(entrance_, 0);
        motion_.animate(entrance_, 1, TranscriptView::rowCurve);
    }
    // Sinks out, then calls `gone` (at once for a row never drawn).
    void leave(std::function<void(TranscriptSlot*)> gone) {
        gone_ = std::move(gone);
        setFixedHeight(height()); // its place holds until it has left
        if (!bubble_) return std::exchange(gone_, {})(this);
        motion_.animate(entrance_, 0, TranscriptView::rowCurve);
    }
    double entrance() const { return motion_.value(entrance_); }

private:
    // The bubble below its place by what is left of the slide; the opacity
    // effect exists only while it moves.
    void applyEntrance() {
        if (!bubble_) return;
        const double e = entrance();
        const bool moving = motion_.isTicking();
        if (gone_ && !moving) {
            hide();
            return std::exchange(gone_, {})(this);
        }
        fadeWhileMoving(bubble_, e, moving);
        if (!moving) {
            layout()->invalidate();
            return;
        }
        bubble_->move(0, int(std::lround((1 - e) * height())));
    }

    UUID id_;
    MessageBubble* bubble_ = nullptr;
    MotionDriver motion_{this};
    MotionDriver::Channel entrance_ = motion_.add(1);
    std::function<void(TranscriptSlot*)> gone_;
};

QWidget* TranscriptView::rowAt(int index) const {
    return index >= 0 && index < int(slots_.size()) ? slots_[size_t(index)] : nullptr;
}

double TranscriptView::rowEntrance(int index) const {
    return index >= 0 && index < int(slots_.size()) ? slots_[size_t(index)]->entrance() : 1;
}

TranscriptView::TranscriptView(TranscriptModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(sidePadding, endPadding, sidePadding, endPadding);
    layout_->setSpacing(rowSpacing);
    layout_->addStretch(1);
    // Rows and the badge are placed before it: it stays under the last row.
    footer_ = new QLabel(content_);
    footer_->setObjectName(QStringLiteral("turn-footer"));
    footer_->setWordWrap(true);
    footer_->hide();
    layout_->insertWidget(0, footer_);
    setWidget(content_);
    content_->installEventFilter(this);

    connect(&model_, &TranscriptModel::updated, this, &TranscriptView::apply);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TranscriptView::buildVisibleRows);
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &TranscriptView::restyle);
    reconcile();
    placeBadge();
    showFooter();
}

TranscriptView::~TranscriptView() = default;

MessageBubble* TranscriptView::bubbleAt(int index) const {
    if (index < 0 || index >= int(slots_.size())) return nullptr;
    return slots_[size_t(index)]->bubble();
}

int TranscriptView::builtRowCount() const {
    return int(std::count_if(slots_.begin(), slots_.end(), [](TranscriptSlot* s) { return s->bubble() != nullptr; }));
}

void TranscriptView::apply(const TranscriptModel::Update& update) {
    ++updates_;
    if (update.structural) reconcile();
    const auto& rows = model_.rows();
    for (int index : update.changedRows) {
        if (index < 0 || index >= int(slots_.size())) continue;
        if (MessageBubble* bubble = slots_[size_t(index)]->bubble()) {
            const TranscriptRow& row = rows[size_t(index)];
            bubble->setInputs(row.message, row.streaming, row.comesWhole, row.contentBytes);
            settleRow(bubble);
            ++rowRefreshes_;
        }
    }
    if (update.badgeChanged) placeBadge();
    // A reader at the end keeps seeing the line under the last row.
    const bool followFooter = update.footerChanged && !readingPlace().row;
    if (update.footerChanged) showFooter();
    fitContent();
    if (update.scrollToBottom || followFooter) scrollToLastRow();
    buildVisibleRows();
}

void TranscriptView::showFooter() {
    const QString& line = model_.footer();
    footer_->setText(line);
    ViewPaint::setForeground(footer_, ViewPaint::secondary(this));
    footer_->setVisible(!line.isEmpty());
}

void TranscriptView::restyle() {
    ViewPaint::setForeground(footer_, ViewPaint::secondary(this));
    // The badge reads its colour as it paints.
    for (TranscriptSlot* slot : slots_)
        if (MessageBubble* bubble = slot->bubble()) bubble->restyle();
}

void TranscriptView::reconcile() {
    const auto& rows = model_.rows();
    std::unordered_map<UUID, TranscriptSlot*> kept;
    for (TranscriptSlot* slot : slots_) kept.emplace(slot->id(), slot);
    std::vector<TranscriptSlot*> next, arrived;
    next.reserve(rows.size());
    for (const TranscriptRow& row : rows) {
        auto found = kept.find(row.message.id);
        if (found != kept.end()) {
            next.push_back(found->second);
            kept.erase(found);
        } else {
            next.push_back(new TranscriptSlot(row.message.id, content_));
            arrived.push_back(next.back());
        }
    }

    // Rows join or leave a list on screen with motion; a list replaced whole
    // (another conversation) simply appears.
    const bool moving = isVisible() && arrived.size() < next.size();
    std::vector<TranscriptSlot*> going;
    for (auto& [id, gone] : kept) {
        if (moving) going.push_back(gone);
        else delete gone;
    }
    layOut(next, going);
    for (TranscriptSlot* slot : going) {
        leaving_.push_back(slot);
        slot->leave([this](TranscriptSlot* done) { dropLeaving(done); });
    }
    if (moving)
        for (TranscriptSlot* slot : arrived) slot->enter();
    slots_ = std::move(next);
}

void TranscriptView::layOut(const std::vector<TranscriptSlot*>& next, const std::vector<TranscriptSlot*>& going) {
    // A row on its way out keeps its place after the row that preceded it.
    std::unordered_set<TranscriptSlot*> out(going.begin(), going.end());
    out.insert(leaving_.begin(), leaving_.end());
    const std::unordered_set<TranscriptSlot*> staying(next.begin(), next.end());
    std::unordered_map<TranscriptSlot*, std::vector<TranscriptSlot*>> after;
    TranscriptSlot* anchor = nullptr;
    for (int i = 0; i < layout_->count(); ++i) {
        auto* slot = dynamic_cast<TranscriptSlot*>(layout_->itemAt(i)->widget());
        if (!slot) continue;
        if (out.count(slot)) after[anchor].push_back(slot);
        else if (staying.count(slot)) anchor = slot;
    }
    for (TranscriptSlot* slot : next) layout_->removeWidget(slot);
    for (TranscriptSlot* slot : out) layout_->removeWidget(slot);
    if (badgeRow_) layout_->removeWidget(badgeRow_);
    int at = 0;
    auto place = [&](TranscriptSlot* slot) {
        layout_->insertWidget(at++, slot);
        slot->show();
    };
    for (TranscriptSlot* slot : after[nullptr]) place(slot);
    for (TranscriptSlot* slot : next) {
        place(slot);
        for (TranscriptSlot* gone : after[slot]) place(gone);
    }
    if (badgeRow_) layout_->insertWidget(at, badgeRow_);
}

void TranscriptView::dropLeaving(TranscriptSlot* slot) {
    std::erase(leaving_, slot);
    layout_->removeWidget(slot);
    slot->deleteLater();
    fitContent();
}

void TranscriptView::placeBadge() {
    const auto& badge = model_.badge();
    if (badgeRow_ && badge == shownBadge_) return;
    shownBadge_ = badge;
    // The row shown fades out in its place, and only then goes.
    if (auto* presence = badgeRow_ ? badgeRow_->findChild<MotionPresence*>() : nullptr) {
        QWidget* row = badgeRow_;
        connect(presence, &MotionPresence::advanced, this, [this, presence, row] {
            if (presence->isPresent() || presence->isMoving()) return;
            layout_->removeWidget(row);
            row->deleteLater();
            fitContent();
        });
        presence->setPresent(false);
    }
    badgeRow_ = nullptr;
    badge_ = nullptr;
    badgeKey_ = badge.key();
    if (badge.kind == TranscriptRules::BadgeRow::Kind::none) return;
    badgeRow_ = new QWidget(content_);
    badgeRow_->setObjectName(badgeKey_);
    auto* row = new QHBoxLayout(badgeRow_);
    row->setContentsMargins(0, 0, 0, 0);
    if (badge.kind == TranscriptRules::BadgeRow::Kind::tool)
        badge_ = new ToolBadge(QString::fromStdString(badge.toolName), badgeRow_);
    else
        badge_ = new SynthesizingBadge(badgeRow_);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addSpacerItem(new QSpacerItem(BubbleContent::oppositeGap, 0, QSizePolicy::MinimumExpanding));
    layout_->insertWidget(int(slots_.size() + leaving_.size()), badgeRow_);
    badgeRow_->hide();
    auto* presence = new MotionPresence(badgeRow_, rowCurve, rowCurve);
    if (isVisible()) presence->setPresent(true);
    else presence->placeAtOnce(true);
}

double TranscriptView::badgePresence() const {
    auto* presence = badgeRow_ ? badgeRow_->findChild<MotionPresence*>() : nullptr;
    return presence ? presence->value() : 0;
}

// A new height inside a row climbs to the list's layout one posted event per
// level, so the list would place the row at its previous height. Its layouts
// are settled here instead, innermost first, each passing its new size on.
void TranscriptView::settleRow(MessageBubble* bubble) {
    QWidget* inner = bubble->contentWidget() ? bubble->contentWidget()->parentWidget() : bubble;
    for (QWidget* widget = inner; widget && widget != content_; widget = widget->parentWidget())
        if (QLayout* layout = widget->layout()) layout->activate();
}

// A row that takes a new height later (its text wraps anew once it has its
// width, a row finishes sliding in) reaches the list as a posted layout
// request. The list grows or shrinks to it here, so no row is squeezed into
// the old height; a reader at the end stays there.
bool TranscriptView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        QScrollBar* bar = verticalScrollBar();
        const bool atEnd = bar->value() >= bar->maximum();
        fitContent();
        if (atEnd) bar->setValue(bar->maximum());
    }
    return QScrollArea::eventFilter(watched, event);
}

void TranscriptView::fitContent() {
    const int width = viewport()->width();
    layout_->activate();
    const int height = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width)
                                                    : layout_->totalSizeHint().height();
    content_->resize(width, std::max(height, viewport()->height()));
    // Place the rows now: the lazy build and the scroll read their positions.
    layout_->setGeometry(content_->rect());
}

void TranscriptView::setEndRoom(int room) {
    room = std::max(0, room);
    if (room == endRoom_) return;
    endRoom_ = room;
    keepRooms();
}

void TranscriptView::setSideRoom(int room) {
    room = std::max(0, room);
    if (room == sideRoom_) return;
    sideRoom_ = room;
    keepRooms();
}

void TranscriptView::keepRooms() {
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    layout_->setContentsMargins(sidePadding, endPadding, sidePadding + sideRoom_, endPadding + endRoom_);
    fitContent();
    if (atEnd) bar->setValue(bar->maximum());
}

void TranscriptView::scrollToLastRow() {
    if (slots_.empty()) return;
    ++scrolls_;
    slots_.back()->build(model_.rows().back());
    fitContent();
    // The end room stays below it, and below the line under it while that
    // shows: the buttons floating there cover none of them.
    const int bottom = footer_->isVisible() ? footer_->geometry().bottom() : slots_.back()->geometry().bottom();
    verticalScrollBar()->setValue(std::max(0, bottom + 1 + endRoom_ - viewport()->height()));
}

TranscriptView::ReadingPlace TranscriptView::readingPlace() const {
    if (pendingPlace_) return *pendingPlace_;
    const QScrollBar* bar = verticalScrollBar();
    if (slots_.empty() || bar->value() >= bar->maximum()) return {};
    const int top = bar->value();
    auto first = std::lower_bound(slots_.begin(), slots_.end(), top,
                                  [](TranscriptSlot* slot, int y) { return slot->geometry().bottom() < y; });
    if (first == slots_.end()) return {};
    return {(*first)->id(), top - (*first)->geometry().top()};
}

void TranscriptView::keepReadingPlace(const ReadingPlace& place) {
    if (!isVisible()) {
        pendingPlace_ = place;
        return;
    }
    pendingPlace_.reset();
    scrollTo(place);
}

void TranscriptView::scrollTo(const ReadingPlace& place) {
    auto found = place.row ? std::find_if(slots_.begin(), slots_.end(),
                                          [&](TranscriptSlot* slot) { return slot->id() == *place.row; })
                           : slots_.end();
    if (found == slots_.end()) return scrollToLastRow();
    TranscriptSlot* anchor = *found;
    // Building the rows near the view changes the heights above the anchor:
    // place it again until it stays.
    for (int pass = 0; pass < 4; ++pass) {
        const int want = anchor->geometry().top() + place.offset;
        verticalScrollBar()->setValue(want);
        buildVisibleRows();
        if (anchor->geometry().top() + place.offset == want) break;
    }
}

void TranscriptView::buildVisibleRows() {
    // Row positions are known only once the list is on screen and laid out.
    if (slots_.empty() || !isVisible()) return;
    // Rows are stacked top to bottom: find the first one reaching the visible
    // band (with a margin), then build until one starts below it.
    const int margin = viewport()->height() / 2;
    const int top = verticalScrollBar()->value() - margin;
    const int bottom = verticalScrollBar()->value() + viewport()->height() + margin;
    auto first = std::lower_bound(slots_.begin(), slots_.end(), top,
                                  [](TranscriptSlot* slot, int y) { return slot->geometry().bottom() < y; });
    bool built = false;
    const auto& rows = model_.rows();
    for (auto it = first; it != slots_.end() && (*it)->geometry().top() <= bottom; ++it) {
        if ((*it)->bubble()) continue;
        (*it)->build(rows[size_t(it - slots_.begin())]);
        built = true;
    }
    if (built) fitContent();
}

void TranscriptView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    fitContent();
    if (pendingPlace_) {
        const ReadingPlace place = *pendingPlace_;
        pendingPlace_.reset();
        return scrollTo(place);
    }
    buildVisibleRows();
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    // A reader looking at the last row keeps it where it was against the
    // bottom edge when the list changes size (the composer grows or shrinks
    // under it, a scroll bar comes or goes and the rows wrap anew). Anyone
    // reading further up keeps their place from the top.
    const int top = verticalScrollBar()->value(), before = event->oldSize().height();
    std::optional<int> gap;
    if (before > 0 && !slots_.empty()) {
        const QRect last = slots_.back()->geometry();
        if (last.top() < top + before && last.bottom() >= top) gap = top + before - (last.bottom() + 1);
    }
    QScrollArea::resizeEvent(event);
    fitContent();
    if (gap) verticalScrollBar()->setValue(slots_.back()->geometry().bottom() + 1 + *gap - viewport()->height());
    buildVisibleRows();
}

} // namespace vivirov
