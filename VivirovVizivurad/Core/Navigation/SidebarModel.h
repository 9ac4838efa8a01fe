#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Navigation/AppRoute.h"

namespace vivirov {

class ChatSearchModel;
class NavigationRouter;
struct ChatSearchHit;
class QuintoraViewModel;
struct ChatSessionRef;

// What the sidebar's rows do and show: New Chat and session rows call the
// controller and then switch to chat; route rows write the router only when
// the route differs. The controller may arrive after the sidebar is built.
class SidebarModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNewChatHint = QStringLiteral("Start a new chat (Ctrl+N)");
    static inline const QString kAppearanceHint = QStringLiteral("Theme & font options");
    static inline const QString kSearchPlaceholder = QStringLiteral("Search chats (Ctrl+K)");
    static inline const QString kSettingsHint = QStringLiteral("Models, providers and API keys (Ctrl+,)");

    SidebarModel(NavigationRouter& router, QuintoraViewModel* vm, QObject* parent = nullptr);
    ~SidebarModel() override;

    NavigationRouter& router() { return router_; }
    QuintoraViewModel* controller() const { return alive_ ? vm_ : nullptr; }

    void newChat();
    void selectSession(const UUID& id);
    void selectRoute(AppRoute route);
    // Brings up the Settings & Vault sheet.
    void openSettings();
    bool isActive(AppRoute route) const;
    bool isActive(const ChatSessionRef& session) const;

    // The search over every chat; none until the controller is there.
    ChatSearchModel* search();
    // Opens the hit's chat scrolled to its message, on the chat route.
    void openHit(const ChatSearchHit& hit);
    void renameSession(const UUID& id, const QString& title);
    void deleteSession(const UUID& id);
    // The one question asked before a delete.
    static QString deleteQuestion(const ChatSessionRef& session);

    // A session's shown title: "New chat" while it has none.
    static QString sessionTitle(const ChatSessionRef& session);
    static QString routeSymbol(AppRoute route);
    static QString routeHint(AppRoute route);

private:
    void showChat();

    NavigationRouter& router_;
    QuintoraViewModel* vm_ = nullptr;
    QPointer<QObject> alive_; // clears when the controller goes
    std::unique_ptr<ChatSearchModel> search_;
};

} // namespace vivirov
