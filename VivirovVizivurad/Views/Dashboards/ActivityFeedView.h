#pragma once
#include <QAbstractScrollArea>
#include <QTimer>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityViewModel.h"

namespace vivirov {

// The mission-control feed: one row per history entry, built lazily. Only
// rows inside the visible area are painted, and the detail of a tool row
// exists only while that row is open. Model changes are gathered and land
// at most once a frame; a new last entry scrolls the feed to its end,
// gliding linearly over 0.08 s (at once under Reduce Motion).
// Opening or closing a row turns its disclosure chevron and fades its
// detail in or out on the panel's ease-out; a closing detail keeps its
// place until it has faded.
class ActivityFeedView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int frameMs = 16;
    static constexpr MotionCurve turnCurve = MotionCurve::easeOut(Theme::easeOutDurationMs / 1000.0);
    static constexpr MotionCurve scrollCurve = MotionCurve::linear(0.08);

    ActivityFeedView(AgentActivityModel& model, bool reduceMotion, QWidget* parent = nullptr);

    int rowCount() const { return int(items_.size()); }
    const AgentActivityViewModel::Row& rowLook(int index) const { return items_[size_t(index)].look; }
    UUID rowID(int index) const { return items_[size_t(index)].id; }
    // The row's disclosure button, in viewport coordinates (tool rows only).
    QRect disclosureRect(int index) const;
    bool isExpanded(const UUID& id) const { return expanded_.count(id) != 0; }
    // The disclosure press: opens or closes a tool row's detail.
    void toggle(const UUID& id);
    // The row's disclosure turn, 0 (closed) to 1 (a quarter turn: open).
    double turnOf(const UUID& id) const;
    // The open or closing row's detail (tool rows only), or null.
    QWidget* detailOf(const UUID& id) const;
    // The preview blocks an open row shows, as its widgets hold them.
    std::vector<AgentActivityViewModel::Preview> shownPreviews(const UUID& id) const;
    // A turn row's model name as drawn, cut at its end when the row is
    // narrow, and the box it is drawn in (viewport coordinates).
    struct TurnTitle {
        QRect box;
        QString shown;
    };
    TurnTitle turnTitle(int index) const;
    QString toolTipAt(const QPoint& viewportPoint) const;
    bool isAtBottom() const;

    // Applies what the model changed since the last frame now.
    void applyFrame();
    bool hasPendingFrame() const { return frameTimer_.isActive(); }
    int framesApplied() const { return frames_; }
    int paintCount() const { return paints_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Item {
        UUID id;
        AgentActivityViewModel::Row look;
        std::optional<AgentActivityModel::ToolRow> tool;
        int height = 0;
        QWidget* detail = nullptr; // open tool rows only
    };

    Item makeItem(const AgentActivityModel::Entry& entry);
    void refreshItem(Item& item, const AgentActivityModel::Entry& entry);
    void rebuildDetail(Item& item);
    void measure(Item& item);
    void rebuild();
    void scheduleFrame();
    void recomputeTops() const;
    int contentHeight() const;
    int contentWidth() const;
    int itemTop(int index) const; // viewport coordinates
    int indexAt(int viewportY) const;
    void setScrollQuietly(int value);
    void placeDetails();
    void paintItem(QPainter& painter, const Item& item, int top) const;
    TurnTitle turnTitleAt(const Item& item, int top) const;
    void followTurns();
    void glide();

    AgentActivityModel& model_;
    bool reduceMotion_;
    std::deque<Item> items_;
    mutable std::vector<int> tops_; // content offsets of the rows
    mutable bool topsDirty_ = true;
    std::set<UUID> expanded_;
    int pendingDrop_ = 0;
    std::unordered_set<UUID> pendingUpdates_;
    std::optional<UUID> lastID_;
    bool quiet_ = false;
    QTimer frameTimer_;
    int frames_ = 0;
    int paints_ = 0;
    MotionDriver motion_{viewport()};
    std::map<UUID, MotionDriver::Channel> turns_;
    MotionDriver scrollMotion_{viewport()};
    MotionDriver::Channel scrollY_ = scrollMotion_.add(0);
};

} // namespace vivirov
