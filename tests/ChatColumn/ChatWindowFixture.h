#pragma once
// The real window on the chat route, over the real controller and a loopback
// model server, with motion reduced; questions are typed and sent as a
// person does.
#include <QTest>

#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickAt.h"

namespace vivirov::test {

class ChatWindowFixture : public WindowFixture {
protected:
    ChatWindowFixture() { ReduceMotion::force(true); }
    ~ChatWindowFixture() override {
        closeWindow();
        ReduceMotion::force(std::nullopt);
    }

    void open(QSize size) {
        build();
        openWindow(swarm, size);
        column = qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
        ASSERT_NE(column, nullptr);
    }
    // Types the question and clicks the send button.
    void ask(const char* question) {
        QWidget* field = column->composer()->textField();
        field->setFocus();
        QTest::keyClicks(field, question);
        clickAtCentre(column->composer()->sendButton());
    }
    bool turnOver() { return qtWaitUntil([&] { return !vm->chatContext().isStreaming(); }, 20000); }

    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
    VizivuradChatView* column = nullptr;
};

} // namespace vivirov::test
