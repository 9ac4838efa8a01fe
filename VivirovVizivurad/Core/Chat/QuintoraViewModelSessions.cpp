// The controller's chat sessions: the list rebuilt from the store at
// start-up, new and selected sessions, and the per-route composer drafts.
#include <algorithm>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/Publish.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/SelfTest/SelfTestHooks.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"

namespace vivirov {

namespace {

using Life = GuiLife<QuintoraViewModel>;

PillarContext* draftPillar(AppRoute route, PillarContext& chat, PillarContext& cowork) {
    if (route == AppRoute::chat) return &chat;
    if (route == AppRoute::cowork) return &cowork;
    return nullptr;
}

} // namespace

void QuintoraViewModel::loadHistory() {
    // Set before the first read, so a call during the load returns at once.
    if (historyLoaded_) return;
    historyLoaded_ = true;
    DatabaseManager* db = &chatContext_->database();
    const auto weak = life_.weak();
    // The chat that was open when the app last quit, if it is still stored.
    const std::optional<UUID> lastOpen =
        UUID::parse(router_->settings().value(kOpenChatKey).toString().toStdString());
    WorkerPool::shared().submit([db, weak, lastOpen] {
        try {
            db->importLegacyJSONIfNeeded();
        } catch (const std::exception&) {
            // The legacy archive is optional; the store's own rows still load.
        }
        postToGui([db, weak, lastOpen] {
            auto* vm = Life::resolve(weak);
            if (!vm) return;
            vm->chatContext_->loadFromDatabase([db, weak] {
                WorkerPool::shared().submit([db, weak] {
                    std::vector<Conversation> list;
                    try {
                        list = db->conversations(ConversationKind::chat);
                    } catch (const std::exception&) {
                        // Shown as an empty history.
                    }
                    postToGui([weak, list = std::move(list)]() mutable {
                        auto* vm = Life::resolve(weak);
                        if (!vm) return;
                        vm->applySessions(std::move(list));
                        vm->hooks_->runRecentE2EIfRequested(*vm);
                    });
                });
            }, lastOpen);
        });
    });
}

void QuintoraViewModel::rememberOpenChat() {
    // The seed session a controller starts with is no choice of the user's:
    // it must not replace the remembered one before the history is read.
    if (historyLoaded_ && activeSessionID_)
        router_->settings().setValue(kOpenChatKey, QString::fromStdString(activeSessionID_->string()));
}

void QuintoraViewModel::applySessions(std::vector<Conversation> conversations) {
    PillarContext& chat = *chatContext_;
    if (conversations.empty()) {
        const UUID id = chat.activeConversationID().value_or(UUID::random());
        chat.setActiveConversationID(id);
        publish(*this, sessions_, std::vector<ChatSessionRef>{{id, ""}}, &QuintoraViewModel::sessionsChanged);
        publish(*this, activeSessionID_, std::optional<UUID>(id), &QuintoraViewModel::activeSessionIDChanged);
        return;
    }
    std::vector<ChatSessionRef> list;
    list.reserve(conversations.size());
    for (const auto& conversation : conversations) list.push_back({conversation.uuid(), conversation.title});
    if (!chat.activeConversationID()) chat.setActiveConversationID(list.front().id);
    const UUID active = chat.activeConversationID().value_or(list.front().id);
    publish(*this, sessions_, std::move(list), &QuintoraViewModel::sessionsChanged);
    publish(*this, activeSessionID_, std::optional<UUID>(active), &QuintoraViewModel::activeSessionIDChanged);
}

void QuintoraViewModel::newChat() {
    // Only the chat turn ends: co-work turns and jobs are not this chat's.
    stopChatTurn();
    const UUID id = UUID::random();
    PillarContext& chat = *chatContext_;
    chat.setMessages({});
    chat.setActiveConversationID(id);
    chat.setSynapticRecall({}, {});
    chat.clearArtifact();

    if (!messages_.empty()) {
        messages_.clear();
        emit messagesChanged();
        emit changed();
    }
    publish(*this, synapticRecall_, std::vector<std::string>{}, &QuintoraViewModel::synapticRecallChanged);
    synapticRecallIDs_.clear();
    lastRelated_.clear();
    publish(*this, currentArtifact_, std::optional<Artifact>{}, &QuintoraViewModel::currentArtifactChanged);

    auto list = sessions_;
    list.insert(list.begin(), ChatSessionRef{id, ""});
    publish(*this, sessions_, std::move(list), &QuintoraViewModel::sessionsChanged);
    publish(*this, activeSessionID_, std::optional<UUID>(id), &QuintoraViewModel::activeSessionIDChanged);
    setRoute(Route::chat);
}

void QuintoraViewModel::selectSession(const UUID& id, std::function<void()> loaded) {
    if (activeSessionID_ == id) {
        setRoute(Route::chat);
        if (loaded) loaded();
        return;
    }
    stopChatTurn();
    PillarContext& chat = *chatContext_;
    publish(*this, activeSessionID_, std::optional<UUID>(id), &QuintoraViewModel::activeSessionIDChanged);
    chat.setActiveConversationID(id);
    chat.setMessages({});

    publish(*this, synapticRecall_, std::vector<std::string>{}, &QuintoraViewModel::synapticRecallChanged);
    synapticRecallIDs_.clear();
    lastRelated_.clear();
    publish(*this, currentArtifact_, std::optional<Artifact>{}, &QuintoraViewModel::currentArtifactChanged);
    chat.clearArtifact();
    chat.setSynapticRecall({}, {});
    setRoute(Route::chat);

    // The pillar shows a load only while its conversation is still the
    // chosen one, so of quick selections only the last one shows.
    chat.load(id, std::move(loaded));
}

void QuintoraViewModel::renameSession(const UUID& id, const std::string& title) {
    const std::string trimmed = text::trimmed(title);
    auto sessions = sessions_;
    auto session = std::find_if(sessions.begin(), sessions.end(), [&](const ChatSessionRef& s) { return s.id == id; });
    if (trimmed.empty() || session == sessions.end() || session->title == trimmed) return;
    session->title = trimmed;
    publish(*this, sessions_, std::move(sessions), &QuintoraViewModel::sessionsChanged);
    chatContext_->persistTitle(id, trimmed);
}

void QuintoraViewModel::deleteSession(const UUID& id) {
    auto at = std::find_if(sessions_.begin(), sessions_.end(), [&](const ChatSessionRef& s) { return s.id == id; });
    if (at == sessions_.end()) return;
    std::optional<UUID> next;
    if (at + 1 != sessions_.end()) next = (at + 1)->id;
    else if (at != sessions_.begin()) next = (at - 1)->id;
    if (activeSessionID_ == id) {
        // Leaving it first stops its turn, whose last save is then queued
        // before the delete.
        if (next) selectSession(*next);
        else newChat();
    }
    auto list = sessions_;
    list.erase(std::find_if(list.begin(), list.end(), [&](const ChatSessionRef& s) { return s.id == id; }));
    publish(*this, sessions_, std::move(list), &QuintoraViewModel::sessionsChanged);
    chatContext_->deleteConversation(id);
    // The conversation's /tmp goes with it (off the GUI thread: it may be large).
    if (toolExecutor_ && toolExecutor_->sandbox())
        WorkerPool::shared().submit([sandbox = toolExecutor_->sandbox(), owner = WorkFolders::conversationOwner(id)] {
            sandbox->folders().forget(owner);
        });
}

void QuintoraViewModel::openMessage(const UUID& sessionID, const UUID& messageID) {
    DatabaseManager* db = &chatContext_->database();
    const auto weak = life_.weak();
    selectSession(sessionID, [db, weak, sessionID, messageID] {
        WorkerPool::shared().submit([db, weak, sessionID, messageID] {
            std::optional<int64_t> row;
            try {
                row = db->messagePosition(sessionID, messageID);
            } catch (const std::exception&) {
                // The chat still opens, at its end.
            }
            if (!row) return;
            postToGui([weak, sessionID, row = int(*row)] {
                auto* vm = Life::resolve(weak);
                if (vm && vm->activeSessionID_ == sessionID) emit vm->messageRevealRequested(row);
            });
        });
    });
}

void QuintoraViewModel::swapDraft(AppRoute from, AppRoute to) {
    if (auto* old = draftPillar(from, *chatContext_, *coworkContext_)) old->setInput(input_);
    auto* shown = draftPillar(to, *chatContext_, *coworkContext_);
    setInput(shown ? shown->input() : std::string());
}

} // namespace vivirov
