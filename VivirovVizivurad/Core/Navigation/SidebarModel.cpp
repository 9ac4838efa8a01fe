/*
 * Carries out sidebar actions by forwarding them to the chat controller and the navigation router,
 * and supplies the sidebar's labels and icons. Each controller call first checks controller(),
 * which turns null once the controller object is destroyed, so the action then does nothing.
 * Actions that open chat content switch the route to chat afterwards. Rename and delete also
 * update the search index, if one has been created.
 */
#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"

#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Navigation/ChatSearchModel.h"

namespace vivirov {

SidebarModel::SidebarModel(NavigationRouter& router, QuintoraViewModel* vm, QObject* parent)
    : QObject(parent), router_(router), vm_(vm), alive_(vm) {}

SidebarModel::~SidebarModel() = default;

void SidebarModel::showChat() {
    if (router_.currentRoute() != AppRoute::chat) router_.setCurrentRoute(AppRoute::chat);
}

void SidebarModel::newChat() {
    if (!controller()) return;
    vm_->newChat();
    showChat();
}

void SidebarModel::selectSession(const UUID& id) {
    if (!controller()) return;
    vm_->selectSession(id);
    showChat();
}

void SidebarModel::selectRoute(AppRoute route) {
    if (router_.currentRoute() != route) router_.setCurrentRoute(route);
}

void SidebarModel::openSettings() {
    if (controller()) vm_->setShowVault(true);
}

bool SidebarModel::isActive(AppRoute route) const { return router_.currentRoute() == route; }

bool SidebarModel::isActive(const ChatSessionRef& session) const {
    return controller() && vm_->activeSessionID() && *vm_->activeSessionID() == session.id;
}

ChatSearchModel* SidebarModel::search() {
    if (!controller()) return nullptr;
    // Built on the first call over the controller's database and kept for later calls.
    if (!search_) search_ = std::make_unique<ChatSearchModel>(vm_->chatContext().database());
    return search_.get();
}

void SidebarModel::openHit(const ChatSearchHit& hit) {
    auto session = UUID::parse(hit.conversationId);
    auto message = UUID::parse(hit.messageId);
    // Both ids are parsed first; a hit with either id unparseable is dropped with no message.
    if (!controller() || !session || !message) return;
    vm_->openMessage(*session, *message);
    showChat();
}

void SidebarModel::renameSession(const UUID& id, const QString& title) {
    if (!controller()) return;
    vm_->renameSession(id, title.toStdString());
    // Retitles the search entry with the title the controller actually stored, found by scanning
    // its sessions. Nothing changes if the session is no longer listed.
    if (search_)
        for (const ChatSessionRef& session : vm_->sessions())
            if (session.id == id) search_->retitleConversation(id.string(), session.title);
}

void SidebarModel::deleteSession(const UUID& id) {
    if (!controller()) return;
    vm_->deleteSession(id);
    if (search_) search_->dropConversation(id.string());
}

QString SidebarModel::deleteQuestion(const ChatSessionRef& session) {
    return QStringLiteral("Delete \u201C") + sessionTitle(session) + QStringLiteral("\u201D and all its messages?");
}

QString SidebarModel::sessionTitle(const ChatSessionRef& session) {
    return session.title.empty() ? QStringLiteral("New chat") : QString::fromStdString(session.title);
}

QString SidebarModel::routeSymbol(AppRoute route) {
    switch (route) {
    case AppRoute::chat: return QStringLiteral("message.fill");
    case AppRoute::cowork: return QStringLiteral("hammer.fill");
    case AppRoute::code: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case AppRoute::nexus: return QStringLiteral("square.grid.2x2.fill");
    }
    // Reached only for a value outside the listed cases, which gives an empty symbol.
    return {};
}

QString SidebarModel::routeHint(AppRoute route) {
    return QStringLiteral("Switches to the ") + routeTitle(route) + QStringLiteral(" page.");
}

} // namespace vivirov
