#pragma once
#include <QScrollArea>

#include <optional>
#include <vector>

#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Motion/MotionCurve.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"

class QVBoxLayout;

class QLabel;

namespace vivirov {

class MessageBubble;
class TranscriptSlot;

// The chat list: one row per message, keyed by the message id, built only
// when it comes near the visible area; then at most one badge row. It
// follows the end without animation each time the last message's text
// changes, and only then. Rows that arrive or leave while it is on screen
// slide from their bottom edge and fade, and the badge row fades in and out,
// on the list's ease.
class TranscriptView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int rowSpacing = 14;
    static constexpr int sidePadding = 22;
    static constexpr int endPadding = 18;
    static constexpr MotionCurve rowCurve = MotionCurve::easeInOut(0.2);

    // Where the reader is: the row at the top of the view and how far it is
    // scrolled into it, or the end of the list.
    struct ReadingPlace {
        std::optional<UUID> row; // none: following the end
        int offset = 0;
    };

    explicit TranscriptView(TranscriptModel& model, QWidget* parent = nullptr);
    ~TranscriptView() override;

    int rowCount() const { return int(slots_.size()); }
    // The row's bubble, or null while the row is not built yet.
    MessageBubble* bubbleAt(int index) const;
    int builtRowCount() const;
    // The badge row's key ("tool-indicator", …; empty when none) and widget.
    QString badgeKey() const { return badgeKey_; }
    // The line under the last row while a round waits for a whole answer;
    // hidden otherwise.
    QLabel* footer() const { return footer_; }
    QWidget* badgeWidget() const { return badge_; }
    // The badge row's fade, 0 (none) to 1.
    double badgePresence() const;
    // Rows removed from the list that are still sinking out.
    int leavingRowCount() const { return int(leaving_.size()); }
    // Updates applied, row refreshes made and scrolls to the end so far.
    int updateCount() const { return updates_; }
    int rowRefreshCount() const { return rowRefreshes_; }
    int scrollCount() const { return scrolls_; }
    // The row's place in the list and its entrance, 0 (below, clear) to 1 (in place).
    QWidget* rowAt(int index) const;
    double rowEntrance(int index) const;
    // Aligns the last message's row to the bottom edge, above the end room.
    void scrollToLastRow();
    // Extra room below the last row (for buttons floating over the list's
    // end); a reader at the end stays there.
    void setEndRoom(int room);
    int endRoom() const { return endRoom_; }
    // Room kept free at the right of the rows, where buttons float over the
    // view: the rows narrow so that none of their text lies under them.
    void setSideRoom(int room);
    int sideRoom() const { return sideRoom_; }
    ReadingPlace readingPlace() const;
    // Scrolls to `place` (a view rebuilt in a new look keeps the reader's
    // place), at once or when the list is first shown; a row no longer in
    // the list gives the end.
    void keepReadingPlace(const ReadingPlace& place);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(const TranscriptModel::Update& update);
    // A change of look restyles the built rows in place.
    void restyle();
    void reconcile();
    void layOut(const std::vector<TranscriptSlot*>& next, const std::vector<TranscriptSlot*>& going);
    void dropLeaving(TranscriptSlot* slot);
    void placeBadge();
    void showFooter();
    void settleRow(MessageBubble* bubble);
    void fitContent();
    void buildVisibleRows();
    void scrollTo(const ReadingPlace& place);

    TranscriptModel& model_;
    QWidget* content_;
    QVBoxLayout* layout_;
    std::vector<TranscriptSlot*> slots_;
    std::vector<TranscriptSlot*> leaving_;
    QWidget* badgeRow_ = nullptr;
    QWidget* badge_ = nullptr;
    QString badgeKey_;
    TranscriptRules::BadgeRow shownBadge_;
    QLabel* footer_ = nullptr;
    int updates_ = 0;
    int rowRefreshes_ = 0;
    int scrolls_ = 0;
    std::optional<ReadingPlace> pendingPlace_;
    int endRoom_ = 0;
    int sideRoom_ = 0;
    // Lays the rows out inside the rooms; a reader at the end stays there.
    void keepRooms();
};

} // namespace vivirov
