#pragma once
#include <QScrollArea>

#include <map>
#include <vector>

#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

class SidebarModel;
class SidebarRow;

// The sidebar's recent sessions as a scrolling list built lazily: a row is
// made only once it scrolls into view, and each row belongs to its session
// for as long as the session is listed. A new list is applied in place: rows
// keep their widget, and with it their hover, when sessions are added above
// them, and a changed title touches only its own row.
class SessionListView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kSpacing = 4;
    static constexpr int kSidePadding = 8;
    static constexpr int kBottomPadding = 8;

    explicit SessionListView(SidebarModel& model, QWidget* parent = nullptr);

    void setSessions(const std::vector<ChatSessionRef>& sessions);
    const std::vector<ChatSessionRef>& sessions() const { return sessions_; }
    // Recolours the rows made so far; the active session's row shows as such.
    void restyle();

    // The rows made so far, in list order; a row not yet scrolled into view has none.
    std::vector<SidebarRow*> builtRows() const;
    SidebarRow* row(const UUID& id) const;
    // The height one row takes, spacing excluded.
    int rowHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRows();
    void buildVisibleRows();
    SidebarRow* makeRow(const ChatSessionRef& session);
    void style(SidebarRow* row, const ChatSessionRef& session) const;

    SidebarModel& model_;
    QWidget* canvas_;
    std::vector<ChatSessionRef> sessions_;
    std::map<UUID, SidebarRow*> rows_;
};

} // namespace vivirov
