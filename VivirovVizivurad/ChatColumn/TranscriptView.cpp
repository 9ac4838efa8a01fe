/*
 * Mirrors a TranscriptModel as a vertical list of slots, one per message and keyed by id, followed
 * by an optional activity badge row and a stretch. Slots start at a fixed estimated height and
 * build their bubble only when they come within half a viewport of the visible band. Model updates
 * reconcile the slot list on structural changes, refresh built bubbles, move the badge, resize the
 * content widget and then build whatever is now in view. Callers can save a reading place (a row
 * and an offset) and restore it later; a restore asked for while hidden waits until the view is
 * shown.
 */
#include "VivirovVizivurad/ChatColumn/TranscriptView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "VivirovVizivurad/Appearance/Appearance.h"
#include "VivirovVizivurad/Appearance/MotionDriver.h"
#include "VivirovVizivurad/ChatColumn/ActivityBadge.h"
#include "VivirovVizivurad/ChatColumn/BubbleContent.h"
#include "VivirovVizivurad/ChatColumn/MessageBubble.h"

namespace vivirov {

// A row's place in the list: a fixed estimate until the row is first near
// the visible area, then the bubble itself. A row that arrives while the
// list is on screen rises into its place from its bottom edge, fading in.
class TranscriptSlot : public QWidget {
public:
    // Height given to every unbuilt slot; the scroll range and the lazy build depend on it until
    // bubbles replace it.
    static constexpr int estimatedHeight = 56;

    // The layout waits for the bubble: a long chat makes a slot per message
    // on every rebuild of the window.
    TranscriptSlot(UUID id, QWidget* parent) : QWidget(parent), id_(id) {
        setFixedHeight(estimatedHeight);
        QObject::connect(&motion_, &MotionDriver::advanced, this, [this] { applyEntrance(); });
    }
    const UUID& id() const { return id_; }
    MessageBubble* bubble() const { return bubble_; }
    // A second call does nothing; lifting the fixed height lets the slot take the bubble's own
    // height.
    void build(const TranscriptRow& row) {
        if (bubble_) return;
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        bubble_ = new MessageBubble(row.message, row.streaming, this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bubble_);
        bubble_->show();
        applyEntrance();
    }
    void enter() {
        // Jumping to 0 before animating to 1 starts the slide from the bottom edge even if the
        // channel was mid-motion.
        motion_.land(entrance_, 0);
        motion_.animate(entrance_, 1, TranscriptView::rowCurve);
    }
    double entrance() const { return motion_.value(entrance_); }

private:
    // The bubble below its place by what is left of the slide; the opacity
    // effect exists only while it moves.
    void applyEntrance() {
        if (!bubble_) return;
        const double e = entrance();
        // Once the motion has settled, the effect is dropped and the layout redone, which puts the
        // bubble back at the slot's top.
        if (!motion_.isTicking()) {
            bubble_->setGraphicsEffect(nullptr);
            layout()->invalidate();
            return;
        }
        // At e = 0.25 in an 80-high slot, the bubble sits 60 pixels down.
        bubble_->move(0, int(std::lround((1 - e) * height())));
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(bubble_->graphicsEffect());
        if (!fade) bubble_->setGraphicsEffect(fade = new QGraphicsOpacityEffect(bubble_));
        fade->setOpacity(std::clamp(e, 0.0, 1.0));
    }

    UUID id_;
    MessageBubble* bubble_ = nullptr;
    MotionDriver motion_{this};
    // Starts at 1, so slots that never enter show in place with no effect.
    MotionDriver::Channel entrance_ = motion_.add(1);
};

QWidget* TranscriptView::rowAt(int index) const {
    return index >= 0 && index < int(slots_.size()) ? slots_[size_t(index)] : nullptr;
}

double TranscriptView::rowEntrance(int index) const {
    // Rows out of range report 1, fully entered.
    return index >= 0 && index < int(slots_.size()) ? slots_[size_t(index)]->entrance() : 1;
}

TranscriptView::TranscriptView(TranscriptModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The area does not resize the content: fitContent sets its size from the layout.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(sidePadding, endPadding, sidePadding, endPadding);
    layout_->setSpacing(rowSpacing);
    // The stretch stays last, under the rows and badge, and keeps a short list at the top.
    layout_->addStretch(1);
    setWidget(content_);

    connect(&model_, &TranscriptModel::updated, this, &TranscriptView::apply);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TranscriptView::buildVisibleRows);
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &TranscriptView::restyle);
    reconcile();
    placeBadge();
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
    // Reconciling first makes changedRows index the new slot order; unbuilt slots skip the refresh
    // and read their row when they are built.
    if (update.structural) reconcile();
    const auto& rows = model_.rows();
    for (int index : update.changedRows) {
        if (index < 0 || index >= int(slots_.size())) continue;
        if (MessageBubble* bubble = slots_[size_t(index)]->bubble()) {
            bubble->setInputs(rows[size_t(index)].message, rows[size_t(index)].streaming);
            ++rowRefreshes_;
        }
    }
    if (update.badgeChanged) placeBadge();
    // Sizes and places the rows before the scroll and the lazy build read their geometry.
    fitContent();
    if (update.scrollToBottom) scrollToLastRow();
    buildVisibleRows();
}

void TranscriptView::restyle() {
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

    // Slots whose ids are no longer in the model are deleted: for slots A, B, C and rows B, C, D,
    // A goes, B and C are reused and D is new.
    for (auto& [id, gone] : kept) delete gone;
    // Lay the rows out again in the new order, before the badge row.
    for (TranscriptSlot* slot : next) layout_->removeWidget(slot);
    if (badgeRow_) layout_->removeWidget(badgeRow_);
    int at = 0;
    for (TranscriptSlot* slot : next) {
        layout_->insertWidget(at++, slot);
        slot->show();
    }
    if (badgeRow_) layout_->insertWidget(at, badgeRow_);
    // Rows joining a list on screen make an entrance; a list replaced whole
    // (another conversation) simply appears.
    if (isVisible() && arrived.size() < next.size())
        for (TranscriptSlot* slot : arrived) slot->enter();
    // slots_ now follows the model's row order, so slot index i stays paired with rows[i].
    slots_ = std::move(next);
}

void TranscriptView::placeBadge() {
    const auto& badge = model_.badge();
    // Nothing changes while the same badge is already shown.
    if (badgeRow_ && badge == shownBadge_) return;
    shownBadge_ = badge;
    delete badgeRow_;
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
    // Inserted right after the last slot, before the stretch.
    layout_->insertWidget(int(slots_.size()), badgeRow_);
    badgeRow_->show();
}

void TranscriptView::fitContent() {
    const int width = viewport()->width();
    layout_->activate();
    const int height = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width)
                                                    : layout_->totalSizeHint().height();
    // At least the viewport's height, so the stretch fills a short list.
    content_->resize(width, std::max(height, viewport()->height()));
    // Place the rows now: the lazy build and the scroll read their positions.
    layout_->setGeometry(content_->rect());
}

void TranscriptView::scrollToLastRow() {
    if (slots_.empty()) return;
    ++scrolls_;
    // The last row is built first, so its real height, not the estimate, decides the scroll.
    slots_.back()->build(model_.rows().back());
    fitContent();
    const QRect last = slots_.back()->geometry();
    // Scrolls so the last row's bottom meets the viewport's: a bottom of 1999 in a 600-high
    // viewport gives 1400, and a short list clamps to 0.
    verticalScrollBar()->setValue(std::max(0, last.bottom() + 1 - viewport()->height()));
}

TranscriptView::ReadingPlace TranscriptView::readingPlace() const {
    if (pendingPlace_) return *pendingPlace_;
    const QScrollBar* bar = verticalScrollBar();
    // At the bottom, or with no rows, the place is empty, which scrollTo turns back into following
    // the last row.
    if (slots_.empty() || bar->value() >= bar->maximum()) return {};
    const int top = bar->value();
    // Slots are stacked in order, so a binary search finds the first one whose bottom reaches the
    // scroll top; a row at 500 with the scroll at 530 gives offset 30.
    auto first = std::lower_bound(slots_.begin(), slots_.end(), top,
                                  [](TranscriptSlot* slot, int y) { return slot->geometry().bottom() < y; });
    if (first == slots_.end()) return {};
    return {(*first)->id(), top - (*first)->geometry().top()};
}

void TranscriptView::keepReadingPlace(const ReadingPlace& place) {
    // A hidden view keeps the place for showEvent to apply.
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
    // An empty place, or an id no longer present, falls back to the last row.
    if (found == slots_.end()) return scrollToLastRow();
    TranscriptSlot* anchor = *found;
    // Building the rows near the view changes the heights above the anchor:
    // place it again until it stays.
    for (int pass = 0; pass < 4; ++pass) {
        const int want = anchor->geometry().top() + place.offset;
        verticalScrollBar()->setValue(want);
        buildVisibleRows();
        // Stops once the anchor no longer moves; after four passes it keeps the last position.
        if (anchor->geometry().top() + place.offset == want) break;
    }
}

void TranscriptView::buildVisibleRows() {
    // Row positions are known only once the list is on screen and laid out.
    if (slots_.empty() || !isVisible()) return;
    // Rows are stacked top to bottom: find the first one reaching the visible
    // band (with a margin), then build until one starts below it.
    const int margin = viewport()->height() / 2;
    // The band reaches half a viewport beyond each edge: at scroll 1000 in a 600-high viewport it
    // runs from 700 to 1900.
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
    // Built rows change the heights, so the content is refitted.
    if (built) fitContent();
}

void TranscriptView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    fitContent();
    // A place saved while hidden is applied now, in place of the plain lazy build.
    if (pendingPlace_) {
        const ReadingPlace place = *pendingPlace_;
        pendingPlace_.reset();
        return scrollTo(place);
    }
    buildVisibleRows();
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A new width changes bubble heights, so the content is refitted and the band rebuilt.
    fitContent();
    buildVisibleRows();
}

} // namespace vivirov
