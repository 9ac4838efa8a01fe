#pragma once
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>

#include <map>
#include <optional>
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
// them, and a changed title touches only its own row. A row's context menu,
// F2 and Delete rename a session in place or delete it after one question.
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

    static inline const QString kRename = QStringLiteral("Rename");
    static inline const QString kDelete = QStringLiteral("Delete");
    // The session the keys act on: the focused row's, else the active one.
    std::optional<UUID> keyTarget() const;
    // Shows the title editor over the session's row (scrolled into view).
    void beginRename(const UUID& id);
    // Asks once; deletes on the question's Delete button.
    void confirmDelete(const UUID& id);
    QLineEdit* titleEditor() const { return editor_; }
    QMenu* contextMenu() const { return menu_; }
    QMessageBox* deleteQuestion() const { return question_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRows();
    void buildVisibleRows();
    SidebarRow* makeRow(const ChatSessionRef& session);
    void showMenu(const UUID& id, const QPoint& global);
    const ChatSessionRef* session(const UUID& id) const;
    void endRename(bool commit);
    void style(SidebarRow* row, const ChatSessionRef& session) const;

    SidebarModel& model_;
    QWidget* canvas_;
    std::vector<ChatSessionRef> sessions_;
    std::map<UUID, SidebarRow*> rows_;
    QPointer<QLineEdit> editor_;
    std::optional<UUID> renaming_;
    QPointer<QMenu> menu_;
    QPointer<QMessageBox> question_;
};

} // namespace vivirov
