/*
 * Draws the agent activity model's entries as a scrolling feed of turn, round, footer and tool
 * rows, painted straight onto the viewport. The one exception is the open detail of a tool row, a
 * child widget placed in the gap below that row's header. Each entry becomes an Item holding its
 * look from the view model, its measured height and, for tool rows, a copy of the tool data; row
 * tops are cached lazily and marked dirty whenever a height changes. Model signals only record
 * what changed and start a single-shot timer, and applyFrame then applies the whole batch, keeps
 * the scroll anchored, glides to a new last entry and repaints only the bands that changed.
 * Clicking a tool row's chevron animates a turn value that rotates the chevron and drives the
 * detail's fade, and followTurns removes the detail once a closing turn has settled.
 */
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"

namespace vivirov {
namespace {

using DashboardPaint::modelFont;
using DashboardPaint::tracked;

using VM = AgentActivityViewModel;
using Row = VM::Row;
using Tone = VM::Tone;

constexpr int kPad = 8;         // around the whole feed
constexpr int kAnchor = 1;      // the invisible anchor after the last row
constexpr int kChevron = 10;
// Object names let shownPreviews find the preview labels again; titles and texts are paired by
// their order among children of the same name.
constexpr const char* kDetailName = "tool-detail";
constexpr const char* kPreviewTextName = "preview-text";
constexpr const char* kPreviewTitleName = "preview-title";

// Fonts are rebuilt on each call; measure, turnTitleAt and paintItem must all use these same
// functions so measured heights and painted positions agree.
QFont mono() { return systemFont(10.5, QFont::Normal, FontDesign::monospaced); }
QFont turnFont() { return tracked(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded), 1.0); }
QFont badgeFont() { return tracked(systemFont(8, QFont::Bold, FontDesign::rounded), 0.6); }
QFont roundFont() { return tracked(systemFont(8, QFont::DemiBold, FontDesign::rounded), 0.8); }
QFont toolFont() { return ThemeSnapshot::ui(12, QFont::Medium, FontDesign::rounded); }
QFont previewTitleFont() { return tracked(systemFont(7, QFont::Bold, FontDesign::rounded), 0.8); }

int lineHeight(const QFont& font) { return QFontMetrics(font).height(); }

// Symbols drawn once per name, size and colour.
const QPixmap& symbol(const QString& name, int pixels, const QColor& color) {
    // The key joins name, pixel size and ARGB hex, so the same colour at another alpha gets its
    // own entry; entries are never removed.
    static QHash<QString, QPixmap> cache;
    const QString key = name + QLatin1Char('/') + QString::number(pixels) + QLatin1Char('/') + color.name(QColor::HexArgb);
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.insert(key, Symbols::pixmap(name, pixels, color));
    return *found;
}

// Accent, gold and violet come from the theme snapshot's palette, danger from Theme, and the other
// tones from the widget's palette through ViewPaint; the return after the switch covers a value
// outside the enumerators.
QColor toneColor(Tone tone, const QWidget* widget) {
    switch (tone) {
    case Tone::accent: return ThemeSnapshot::palette.cyan;
    case Tone::gold: return ThemeSnapshot::palette.gold;
    case Tone::violet: return ThemeSnapshot::palette.violet;
    case Tone::danger: return Theme::danger();
    case Tone::primary: return ViewPaint::primary(widget);
    case Tone::secondary: return ViewPaint::secondary(widget);
    case Tone::tertiary: return ViewPaint::tertiary(widget);
    }
    return ViewPaint::primary(widget);
}

// Room left for footer text: contentWidth minus two pads, the 7-pixel symbol, two 6-pixel gaps and
// the time's width, never below 40. Example: contentWidth 300 and a time 50 wide give 300 - 16 - 7
// - 6 - 6 - 50 = 215.
int footerTextWidth(int contentWidth, const QString& time) {
    return std::max(40, contentWidth - 2 * kPad - 7 - 6 - 6 - QFontMetrics(mono()).horizontalAdvance(time));
}

// The title is wrapped in that width with an effectively unbounded height, then capped at two line
// spacings, so a long footer never grows past two lines; paintItem clips to the same height.
int footerTextHeight(const Row& look, int contentWidth) {
    const QFontMetrics metrics(modelFont());
    const int wrapped = metrics.boundingRect(QRect(0, 0, footerTextWidth(contentWidth, look.time), 100000),
                                             Qt::TextWordWrap, look.title).height();
    return std::min(wrapped, 2 * metrics.lineSpacing());
}

// The open detail of a tool row: its argument and output previews, each a
// small title over a bar and selectable text of at most six lines.
QWidget* makeDetail(const AgentActivityModel::ToolRow& tool, QWidget* parent) {
    // The caller passes the viewport, so the detail is a child drawn over the painted rows;
    // placeDetails sets its geometry.
    auto* detail = new QWidget(parent);
    detail->setObjectName(QString::fromUtf8(kDetailName));
    // Over the viewport's base colour labels would draw in the Text role;
    // the previews' colours are set as window text.
    detail->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(detail);
    // Only side and bottom margins: the detail starts right under the tool row's header, which
    // already supplies the space above it.
    column->setContentsMargins(kPad, 0, kPad, kPad);
    column->setSpacing(5);
    for (const VM::Preview& preview : VM::previews(tool)) {
        auto* block = new QVBoxLayout;
        block->setSpacing(3);
        auto* title = new QLabel(preview.title, detail);
        title->setObjectName(QString::fromUtf8(kPreviewTitleName));
        title->setFont(previewTitleFont());
        ViewPaint::setForeground(title, ViewPaint::tertiary(parent));
        block->addWidget(title);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* bar = DashboardPaint::filled(ViewPaint::primary(parent, 0.14), detail);
        bar->setFixedWidth(2);
        auto* text = new QLabel(preview.text, detail);
        text->setObjectName(QString::fromUtf8(kPreviewTextName));
        text->setFont(mono());
        // Plain text, so tool output that looks like markup is shown as typed.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Each preview is capped at six mono lines, which bounds the detail's heightForWidth and
        // so the height measure adds to the row.
        text->setMaximumHeight(6 * QFontMetrics(mono()).lineSpacing());
        ViewPaint::setForeground(text, ViewPaint::secondary(parent));
        line->addWidget(bar);
        line->addWidget(text, 1);
        block->addLayout(line);
        column->addLayout(block);
    }
    return detail;
}

} // namespace

ActivityFeedView::ActivityFeedView(AgentActivityModel& model, bool reduceMotion, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), reduceMotion_(reduceMotion) {
    setObjectName(QStringLiteral("mission-control-feed"));
    setFrameShape(QFrame::NoFrame);
    // Rows are laid out to the viewport's width, so there is never anything to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    // The feed sits on the column's own colour, like the header above it.
    viewport()->setBackgroundRole(QPalette::Window);
    verticalScrollBar()->setSingleStep(20);
    // The single-shot timer merges a burst of model signals into one applyFrame after frameMs.
    frameTimer_.setSingleShot(true);
    frameTimer_.setInterval(frameMs);
    connect(&frameTimer_, &QTimer::timeout, this, &ActivityFeedView::applyFrame);
    // motion_ carries the chevron turns; every advance refreshes the details' fade through
    // followTurns.
    connect(&motion_, &MotionDriver::advanced, this, &ActivityFeedView::followTurns);
    // The glide repaints only what the scroll brings into view.
    scrollMotion_.setRepaintsView(false);
    connect(&scrollMotion_, &MotionDriver::advanced, this, &ActivityFeedView::glide);

    connect(&model_, &AgentActivityModel::entryAppended, this, &ActivityFeedView::scheduleFrame);
    // Drops are counted, not applied: items_ keeps the old front rows until applyFrame pops them.
    connect(&model_, &AgentActivityModel::entriesDroppedFromFront, this, [this](int count) {
        pendingDrop_ += count;
        scheduleFrame();
    });
    // Updates are kept by id, not by index, because rows dropped before the frame runs shift the
    // indices; the set merges repeated updates of one entry.
    connect(&model_, &AgentActivityModel::entryUpdated, this, [this](int index) {
        pendingUpdates_.insert(model_.entries()[size_t(index)].id);
        scheduleFrame();
    });
    rebuild();
    // A feed shown with history starts at its top; only new entries scroll.
    lastID_ = items_.empty() ? std::nullopt : std::optional(items_.back().id);
}

void ActivityFeedView::scheduleFrame() {
    // A running timer is not restarted, so the first signal of a burst fixes the deadline and
    // later ones cannot postpone it.
    if (!frameTimer_.isActive()) frameTimer_.start();
}

ActivityFeedView::Item ActivityFeedView::makeItem(const AgentActivityModel::Entry& entry) {
    Item item;
    item.id = entry.id;
    refreshItem(item, entry);
    return item;
}

void ActivityFeedView::refreshItem(Item& item, const AgentActivityModel::Entry& entry) {
    item.look = VM::row(entry);
    const auto* tool = std::get_if<AgentActivityModel::ToolRow>(&entry.content);
    // Only tool entries keep a copy of their tool row, which the detail and toggle depend on.
    item.tool = tool ? std::optional(*tool) : std::nullopt;
    rebuildDetail(item);
}

void ActivityFeedView::rebuildDetail(Item& item) {
    // The old detail is scheduled for deletion and a new one is built only for an expanded tool
    // row, so collapsed rows carry no widget; measure then counts or drops its height.
    if (item.detail) {
        item.detail->deleteLater();
        item.detail = nullptr;
    }
    if (item.tool && isExpanded(item.id)) {
        item.detail = makeDetail(*item.tool, viewport());
        item.detail->show();
    }
    measure(item);
}

int ActivityFeedView::contentWidth() const { return std::max(0, viewport()->width() - 2 * kPad); }

// Each height is fixed padding around the tallest line. A tool row whose line is 16 measures 7 +
// 16 + 7 + 1 = 31 (the 1 is the bottom hairline), plus the open detail's height at the current
// width.
void ActivityFeedView::measure(Item& item) {
    switch (item.look.kind) {
    case Row::Kind::turn:
        item.height = 6 + 1 + 6 + 5 + std::max(lineHeight(modelFont()), lineHeight(mono())) + 5;
        break;
    case Row::Kind::round: item.height = 2 + std::max(10, lineHeight(roundFont())) + 2; break;
    case Row::Kind::footer:
        item.height = 5 + std::max(footerTextHeight(item.look, contentWidth()), lineHeight(mono())) + 5;
        break;
    case Row::Kind::tool:
        item.height = 7 + std::max(14, lineHeight(toolFont())) + 7 + 1;
        if (item.detail) item.height += std::max(0, item.detail->heightForWidth(contentWidth()));
        break;
    }
    // Any height change invalidates every later top, so the whole cache is redone on next use.
    topsDirty_ = true;
}

void ActivityFeedView::rebuild() {
    for (Item& item : items_)
        if (item.detail) item.detail->deleteLater();
    // Pending drops and updates are cleared because the fresh items already mirror the model.
    items_.clear();
    for (const auto& entry : model_.entries()) items_.push_back(makeItem(entry));
    pendingDrop_ = 0;
    pendingUpdates_.clear();
    topsDirty_ = true;
    // Setting the range clamps the scroll value, so itemTop in placeDetails uses an offset that
    // fits the new content.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    placeDetails();
    viewport()->update();
}

// Prefix sums of the heights, written into mutable state from const callers. Heights 31, 20, 31
// give tops 0, 31, 51.
void ActivityFeedView::recomputeTops() const {
    if (!topsDirty_) return;
    tops_.resize(items_.size());
    int y = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        tops_[i] = y;
        y += items_[i].height;
    }
    topsDirty_ = false;
}

int ActivityFeedView::contentHeight() const {
    recomputeTops();
    // With those tops the rows span 51 + 31 = 82, and the content is 8 + 82 + 1 + 8 = 99.
    const int rows = items_.empty() ? 0 : tops_.back() + items_.back().height;
    return kPad + rows + kAnchor + kPad;
}

int ActivityFeedView::itemTop(int index) const {
    recomputeTops();
    // A viewport y: the row's content offset shifted by the top pad and the scroll value; index
    // must be in range.
    return kPad + tops_[size_t(index)] - verticalScrollBar()->value();
}

// The point is turned into a content y, and the row before the first top greater than it is the
// one that contains it. With tops 0, 31, 51, y = 40 gives 1; a y in the top pad gives -1, and a y
// past the last row still gives the last index.
int ActivityFeedView::indexAt(int viewportY) const {
    recomputeTops();
    const int y = viewportY + verticalScrollBar()->value() - kPad;
    auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    return int(it - tops_.begin()) - 1;
}

void ActivityFeedView::setScrollQuietly(int value) {
    // quiet_ keeps scrollContentsBy from scrolling the viewport while the range and value are set
    // by code, so the caller chooses what to repaint.
    quiet_ = true;
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setValue(value);
    quiet_ = false;
}

void ActivityFeedView::scrollContentsBy(int dx, int dy) {
    // Scrolls started by the user through the scroll bar move the pixels here.
    if (!quiet_) viewport()->scroll(dx, dy);
}

void ActivityFeedView::applyFrame() {
    frameTimer_.stop();
    ++frames_;
    const auto& entries = model_.entries();
    // Scroll and content height are taken before any change: the first anchors the view and the
    // second finds where new rows begin.
    const int oldScroll = verticalScrollBar()->value();
    const int oldContent = contentHeight();

    // Rows that left the history: the rest keep their place on screen.
    int removed = 0;
    // Clamped in case more entries were dropped than there are rows.
    const int drop = std::min<int>(pendingDrop_, int(items_.size()));
    pendingDrop_ = 0;
    for (int i = 0; i < drop; ++i) {
        removed += items_.front().height;
        if (items_.front().detail) items_.front().detail->deleteLater();
        items_.pop_front();
    }
    topsDirty_ = true;
    // If more height was removed than was scrolled past, the top visible row itself is gone, so
    // the picture cannot be kept by shifting and the whole viewport is repainted.
    bool whole = removed > oldScroll;
    // If the front row still differs from the model's front after the drop, the counts did not
    // line up, so everything is rebuilt; rebuild clears pendingUpdates_, so the loop below then
    // does nothing.
    if (!items_.empty() && (entries.empty() || items_.front().id != entries.front().id)) {
        rebuild();
        whole = true;
    }
    const size_t kept = items_.size();
    for (size_t k = kept; k < entries.size(); ++k) items_.push_back(makeItem(entries[k]));

    // In-place updates: a row whose height changed moves everything below it.
    std::optional<int> shiftedFrom;
    std::vector<int> repainted;
    for (const UUID& id : pendingUpdates_) {
        // Only rows that existed before this frame are searched, since new ones were just built
        // fresh; items_[i] is paired with entries[i], which the front check above keeps aligned.
        for (int i = int(std::min(kept, entries.size())) - 1; i >= 0; --i) {
            if (items_[size_t(i)].id != id) continue;
            const int before = items_[size_t(i)].height;
            refreshItem(items_[size_t(i)], entries[size_t(i)]);
            // Keeps the smallest index whose height changed, since everything from there down
            // moves.
            if (items_[size_t(i)].height != before) shiftedFrom = std::min(shiftedFrom.value_or(i), i);
            repainted.push_back(i);
            break;
        }
    }
    pendingUpdates_.clear();

    // A new last entry brings the feed to its end (also once the history is
    // full and the count no longer changes).
    const std::optional<UUID> last = items_.empty() ? std::nullopt : std::optional(items_.back().id);
    const bool follow = last && last != lastID_;
    lastID_ = last;

    // Subtracting the dropped height keeps the same content at the top: scroll 200 with 60 pixels
    // dropped gives 140.
    const int anchored = std::max(0, oldScroll - removed);
    const int bottom = std::max(0, contentHeight() - viewport()->height());
    const int wanted = follow ? bottom : std::min(anchored, bottom);
    // Following a new row glides from where the feed stands; anything else
    // stops a glide where it is asked to be.
    const bool gliding = follow && !reduceMotion_ && wanted > anchored && !whole && viewport()->isVisible();
    const int target = gliding ? anchored : wanted;
    setScrollQuietly(target);
    if (gliding || scrollMotion_.isTicking()) scrollMotion_.land(scrollY_, target);
    // The bar was set to the start point above; glide then steps it to wanted along scrollCurve.
    if (gliding) scrollMotion_.animate(scrollY_, wanted, scrollCurve);
    // How far the bar moved against the anchored content; a move of at least a viewport height
    // leaves no pixels worth keeping.
    const int moved = target - anchored;
    if (whole || std::abs(moved) >= viewport()->height()) {
        viewport()->update();
    } else {
        // A larger scroll value moves the content up, hence the negated offset.
        if (moved != 0) viewport()->scroll(0, -moved);
        // What appeared after the old end of the rows.
        const int oldEnd = oldContent - removed - kPad - kAnchor - verticalScrollBar()->value();
        viewport()->update(QRect(0, oldEnd - kPad, viewport()->width(), viewport()->height()));
        // A row whose height changed moves every row below it, so the band from it to the
        // viewport's bottom is repainted.
        if (shiftedFrom) viewport()->update(QRect(0, itemTop(*shiftedFrom), viewport()->width(), viewport()->height()));
        for (int i : repainted) viewport()->update(QRect(0, itemTop(i), viewport()->width(), items_[size_t(i)].height));
    }
    placeDetails();
}

void ActivityFeedView::glide() {
    // The animated value is rounded and the pixels are shifted by the difference, so only the
    // strip that scrolls into view is painted.
    const int to = int(std::lround(scrollMotion_.value(scrollY_)));
    const int from = verticalScrollBar()->value();
    if (to == from) return;
    setScrollQuietly(to);
    // What comes into view below is painted by the scroll.
    viewport()->scroll(0, from - to);
    placeDetails();
}

void ActivityFeedView::placeDetails() {
    if (expanded_.empty() && !motion_.isTicking()) return; // only open or closing rows have details
    const int width = contentWidth();
    for (int i = 0; i < int(items_.size()); ++i) {
        QWidget* detail = items_[size_t(i)].detail;
        if (!detail) continue;
        // The same header height measure gives a tool row, so the detail sits right under the
        // header, with the height measure added for it.
        const int header = 7 + std::max(14, lineHeight(toolFont())) + 7;
        detail->setGeometry(kPad, itemTop(i) + header, width, std::max(0, detail->heightForWidth(width)));
    }
}

void ActivityFeedView::toggle(const UUID& id) {
    for (int i = 0; i < int(items_.size()); ++i) {
        Item& item = items_[size_t(i)];
        if (item.id != id || !item.tool) continue;
        // erase returns 0 when the id is absent, and then the id is inserted, which flips the
        // state in one line.
        if (!expanded_.erase(id)) expanded_.insert(id);
        const bool open = isExpanded(id);
        auto [turn, fresh] = turns_.try_emplace(id, 0);
        // A new turn starts at the opposite end, so the first opening runs from 0 to 1 and the
        // first closing from 1 to 0.
        if (fresh) turn->second = motion_.add(open ? 0 : 1);
        motion_.animate(turn->second, open ? 1 : 0, turnCurve);
        // A closing detail stays until it has faded out.
        if (open || !item.detail) rebuildDetail(item);
        // Gives the detail its first fade value at once instead of on the next tick.
        followTurns();
        // Re-derives the scroll range for the row's new height.
        setScrollQuietly(verticalScrollBar()->value());
        placeDetails();
        // Everything from the toggled row down may have moved, so it is repainted to the
        // viewport's bottom.
        viewport()->update(QRect(0, itemTop(i), viewport()->width(), viewport()->height()));
        return;
    }
}

double ActivityFeedView::turnOf(const UUID& id) const {
    const auto turn = turns_.find(id);
    // Rows never toggled have no animation and read 1 or 0 from their expanded state.
    return turn != turns_.end() ? motion_.value(turn->second) : isExpanded(id) ? 1 : 0;
}

QWidget* ActivityFeedView::detailOf(const UUID& id) const {
    for (const Item& item : items_)
        if (item.id == id) return item.detail;
    return nullptr;
}

// While the turn runs each detail follows its row's turn value; once it stops, details of
// collapsed rows are rebuilt, which removes them, and the range, detail positions and whole
// viewport are redone since heights shrank.
void ActivityFeedView::followTurns() {
    const bool moving = motion_.isTicking();
    bool closed = false;
    for (Item& item : items_) {
        if (!item.detail) continue;
        if (!moving && !isExpanded(item.id)) {
            rebuildDetail(item);
            closed = true;
            continue;
        }
        fadeWhileMoving(item.detail, turnOf(item.id), moving);
    }
    if (!closed) return;
    setScrollQuietly(verticalScrollBar()->value());
    placeDetails();
    viewport()->update();
}

std::vector<VM::Preview> ActivityFeedView::shownPreviews(const UUID& id) const {
    std::vector<VM::Preview> out;
    for (const Item& item : items_) {
        if (item.id != id || !item.detail) continue;
        const auto titles = item.detail->findChildren<QLabel*>(QString::fromUtf8(kPreviewTitleName));
        const auto texts = item.detail->findChildren<QLabel*>(QString::fromUtf8(kPreviewTextName));
        // Reads the previews back from the labels themselves, pairing titles and texts by their
        // order.
        for (int i = 0; i < std::min(titles.size(), texts.size()); ++i) out.push_back({titles[i]->text(), texts[i]->text()});
    }
    return out;
}

QRect ActivityFeedView::disclosureRect(int index) const {
    const Item& item = items_[size_t(index)];
    // Non-tool rows get an empty rect, so hit tests on it always fail.
    if (item.look.kind != Row::Kind::tool) return {};
    const int line = std::max(14, lineHeight(toolFont()));
    // The chevron square at the right edge, centred on the header line; with contentWidth 300 its
    // left is 8 + 300 - 8 - 10 = 290, the same chevronLeft paintItem uses.
    return QRect(kPad + contentWidth() - kPad - kChevron, itemTop(index) + 7 + (line - kChevron) / 2, kChevron, kChevron);
}

bool ActivityFeedView::isAtBottom() const { return verticalScrollBar()->value() == verticalScrollBar()->maximum(); }

ActivityFeedView::TurnTitle ActivityFeedView::turnTitleAt(const Item& item, int top) const {
    const Row& look = item.look;
    // The same offsets paintItem uses: the title line starts under the hairline, after the TURN
    // symbol, its 6-pixel gap, the TURN label and another gap.
    const int y = top + 6 + 1 + 6 + 5;
    const int h = std::max(lineHeight(modelFont()), lineHeight(mono()));
    const int x = kPad + 8 + 7 + 6 + QFontMetrics(turnFont()).horizontalAdvance(QStringLiteral("TURN")) + 6;
    const int timeLeft = kPad + contentWidth() - 8 - QFontMetrics(mono()).horizontalAdvance(look.time) - 6;
    const int badgeWidth = look.badge.isEmpty() ? 0 : QFontMetrics(badgeFont()).horizontalAdvance(look.badge) + 2;
    // Room between the label and the time, minus the badge and its gap: time at 250, x at 60 and a
    // 30-pixel badge give 250 - 60 - 36 = 154.
    const int room = std::max(0, timeLeft - x - (badgeWidth ? badgeWidth + 6 : 0));
    // Cut at the end: a provider's name is read from its start, and the
    // whole name is the row's tooltip.
    return {QRect(x, y, room, h), QFontMetrics(modelFont()).elidedText(look.title, Qt::ElideRight, room)};
}

ActivityFeedView::TurnTitle ActivityFeedView::turnTitle(int index) const {
    // Any index out of range or not a turn row gives an empty title with an empty box.
    if (index < 0 || index >= int(items_.size()) || items_[size_t(index)].look.kind != Row::Kind::turn) return {};
    return turnTitleAt(items_[size_t(index)], itemTop(index));
}

QString ActivityFeedView::toolTipAt(const QPoint& point) const {
    const int index = indexAt(point.y());
    if (index < 0 || index >= int(items_.size())) return {};
    // The full title is shown only when the painted one was elided.
    if (const TurnTitle title = turnTitle(index); title.box.contains(point) && title.shown != items_[size_t(index)].look.title)
        return items_[size_t(index)].look.title;
    // The chevron's hit area reaches 4 pixels past it on each side, here and for clicks.
    if (!disclosureRect(index).adjusted(-4, -4, 4, 4).contains(point)) return {};
    return QString::fromUtf8(isExpanded(items_[size_t(index)].id) ? VM::hideDetails : VM::showDetails);
}

bool ActivityFeedView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), tip, viewport());
        // The tooltip is handled here and the event reported as taken, so the default tooltip
        // handling does not run.
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int index = indexAt(mouse->position().toPoint().y());
        // Only a left release over a chevron toggles; every other event goes on to the base class.
        if (mouse->button() == Qt::LeftButton && index >= 0 && index < int(items_.size()) &&
            disclosureRect(index).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint())) {
            toggle(items_[size_t(index)].id);
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ActivityFeedView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes footer wrapping and detail heights, so every row is measured again.
    for (Item& item : items_) measure(item);
    setScrollQuietly(verticalScrollBar()->value());
    placeDetails();
    viewport()->update();
}

void ActivityFeedView::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    // Starts at the row under the dirty area's top, clamped to 0 in the top pad, and stops at the
    // first row below it.
    int i = std::max(0, indexAt(dirty.top()));
    for (; i < int(items_.size()); ++i) {
        const int top = itemTop(i);
        if (top > dirty.bottom()) break;
        if (top + items_[size_t(i)].height >= dirty.top()) paintItem(painter, items_[size_t(i)], top);
    }
}

void ActivityFeedView::paintItem(QPainter& painter, const Item& item, int top) const {
    const Row& look = item.look;
    const QWidget* w = viewport();
    const int left = kPad, right = kPad + contentWidth();
    const QColor accent = ThemeSnapshot::palette.cyan;
    const QColor hairline = ViewPaint::primary(w, 0.07);
    // Draws the time right-aligned to end at x1 and returns its left edge, which bounds what sits
    // to its left.
    auto drawTime = [&](int x1, int y, int h) {
        painter.setFont(mono());
        painter.setPen(ViewPaint::tertiary(w));
        const int tw = QFontMetrics(mono()).horizontalAdvance(look.time);
        painter.drawText(QRect(x1 - tw, y, tw + 1, h), Qt::AlignVCenter | Qt::AlignRight, look.time);
        return x1 - tw;
    };

    switch (look.kind) {
    case Row::Kind::turn: {
        // The turn's hairline lies in the 6 + 1 + 6 spacing measure reserves above the title.
        painter.fillRect(QRectF(left, top + 6, right - left, 0.5), hairline);
        const TurnTitle title = turnTitleAt(item, top);
        const int y = title.box.top();
        const int h = title.box.height();
        int x = left + 8;
        painter.drawPixmap(x, y + (h - 7) / 2, symbol(QStringLiteral("play.fill"), 7, accent));
        x += 7 + 6;
        painter.setFont(turnFont());
        painter.setPen(ViewPaint::secondary(w));
        painter.drawText(QRect(x, y, title.box.left() - 6 - x + 2, h), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("TURN"));
        drawTime(right - 8, y, h);
        painter.setFont(modelFont());
        painter.setPen(ViewPaint::primary(w, 0.85));
        painter.drawText(title.box, Qt::AlignVCenter | Qt::AlignLeft, title.shown);
        // The badge starts after the text actually shown, which may be elided.
        x = title.box.left() + QFontMetrics(modelFont()).horizontalAdvance(title.shown) + 6;
        if (!look.badge.isEmpty()) {
            painter.setFont(badgeFont());
            painter.setPen(toneColor(look.badgeTone, w));
            painter.drawText(QRect(x, y, QFontMetrics(badgeFont()).horizontalAdvance(look.badge) + 2, h),
                             Qt::AlignVCenter | Qt::AlignLeft, look.badge);
        }
        break;
    }
    case Row::Kind::round: {
        // Height less the 2-pixel margins; the 10-pixel bar is centred in it.
        const int h = item.height - 4;
        painter.fillRect(QRect(left + 10, top + 2 + (h - 10) / 2, 2, 10), ViewPaint::withAlpha(accent, 0.3));
        painter.setFont(roundFont());
        painter.setPen(ViewPaint::secondary(w));
        painter.drawText(QRect(left + 10 + 2 + 6, top + 2, right - left, h), Qt::AlignVCenter | Qt::AlignLeft,
                         look.title);
        break;
    }
    case Row::Kind::footer: {
        const QColor tone = look.ok ? ViewPaint::secondary(w) : Theme::danger();
        const int h = item.height - 10;
        const int y = top + 5;
        const int lineH = lineHeight(modelFont());
        // Symbol and time are centred on the first line, not on the whole wrapped block.
        painter.drawPixmap(left + 8, y + (std::min(h, lineH) - 7) / 2,
                           symbol(look.ok ? QStringLiteral("checkmark") : QStringLiteral("xmark"), 7, tone));
        drawTime(right - 8, y, std::min(h, lineH));
        painter.setFont(modelFont());
        painter.setPen(tone);
        const int textWidth = footerTextWidth(contentWidth(), look.time);
        painter.save();
        // The clip keeps text beyond the two-line height from spilling into the next row.
        painter.setClipRect(QRect(left + 8 + 7 + 6, y, textWidth, h));
        painter.drawText(QRect(left + 8 + 7 + 6, y, textWidth, h), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         look.title);
        painter.restore();
        break;
    }
    case Row::Kind::tool: {
        const int h = std::max(14, lineHeight(toolFont()));
        const int y = top + 7;
        int x = left + 8;
        if (look.running) {
            // A still arc: the status row's dot is the panel's one moving part.
            const QRectF box(x + 2.5, y + (h - 14) / 2.0 + 2.5, 9, 9);
            painter.setPen(QPen(ViewPaint::primary(w, 0.15), 1.4));
            painter.drawEllipse(box);
            painter.setPen(QPen(ViewPaint::secondary(w), 1.4, Qt::SolidLine, Qt::RoundCap));
            // In Qt's sixteenths of a degree: starting at 12 o'clock and running 100 degrees
            // clockwise, since the span is negative.
            painter.drawArc(box, 90 * 16, -100 * 16);
        } else {
            const QColor tone = look.ok ? accent : Theme::danger();
            painter.drawPixmap(x + 1, y + (h - 12) / 2,
                               symbol(look.ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                      12, tone));
        }
        // Past the 14-pixel status icon and an 8-pixel gap.
        x += 14 + 8;
        const int chevronLeft = right - 8 - kChevron;
        const int timeLeft = drawTime(chevronLeft - 8, y, h);
        QFontMetrics nameMetrics(toolFont());
        int durationWidth = look.duration.isEmpty() ? 0 : QFontMetrics(mono()).horizontalAdvance(look.duration) + 8;
        // The name gets what is left between the icon and the time, less the duration and a gap;
        // an elided name keeps its start.
        const int nameRoom = std::max(0, timeLeft - 8 - x - durationWidth);
        painter.setFont(toolFont());
        painter.setPen(ViewPaint::primary(w));
        const QString name = nameMetrics.elidedText(look.title, Qt::ElideRight, nameRoom);
        painter.drawText(QRect(x, y, nameRoom, h), Qt::AlignVCenter | Qt::AlignLeft, name);
        x += nameMetrics.horizontalAdvance(name) + 8;
        if (durationWidth) {
            painter.setFont(mono());
            painter.setPen(ViewPaint::tertiary(w));
            painter.drawText(QRect(x, y, durationWidth, h), Qt::AlignVCenter | Qt::AlignLeft, look.duration);
        }
        const QPixmap& chevron = symbol(QStringLiteral("chevron.right"), kChevron, ViewPaint::secondary(w));
        painter.save();
        painter.translate(chevronLeft + kChevron / 2.0, y + h / 2.0);
        // Turned about its centre: 0 points right, 1 points down, and values between follow the
        // animation.
        painter.rotate(90 * turnOf(item.id));
        painter.drawPixmap(-kChevron / 2, -kChevron / 2, chevron);
        painter.restore();
        // At the bottom of the row's full height, so below the detail when it is open.
        painter.fillRect(QRectF(left, top + item.height - 0.5, right - left, 0.5), hairline);
        break;
    }
    }
}

} // namespace vivirov
