#include <gtest/gtest.h>

// The key store's headers come before Qt's, whose keywords they use as names.
#include "tests/support/SecretServiceProbe.h"

#include <QDialog>
#include <QScrollArea>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatBarSettingsPopover.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Core/Platform/Keychain.h"
#include "VivirovVizivurad/Views/Settings/AddCustomProviderForm.h"
#include "VivirovVizivurad/Views/Settings/BuiltInProviderRow.h"
#include "VivirovVizivurad/Views/Settings/CustomProviderRow.h"
#include "VivirovVizivurad/Core/Providers/CustomProviderStore.h"
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"
#include "VivirovVizivurad/Views/Settings/ProvidersSettingsView.h"
#include "VivirovVizivurad/Views/Settings/SecureKeyField.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/ClickThrough.h"

#include "tests/Settings/ProvidersWindowFixture.h"

namespace vivirov::test {
namespace {

TEST_F(ProvidersEndToEnd, ACustomProviderAddedAndActivatedServesTheNextTurn) {
    StretchableChatBar* bar = column->composer();
    QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(bar->showsSettings());
    QTest::mouseClick(bar->settingsPopover()->samplerRow(), Qt::LeftButton);
    // The sheet opens on the local models; the providers have their own tab.
    ASSERT_TRUE(qtWaitUntil([&] { return view->vaultSheet() != nullptr; }));
    QTest::mouseClick(view->vaultSheet()->railButton(SettingsVaultTab::providers), Qt::LeftButton);
    ProvidersSettingsView* providers = nullptr;
    ASSERT_TRUE(qtWaitUntil([&] { return (providers = view->findChild<ProvidersSettingsView*>()) != nullptr; }));
    ASSERT_TRUE(qtWaitUntil([&] { return providers->isVisible() && providers->model().keysRead(); }));

    // The built-in compatible slot points somewhere of its own.
    ASSERT_TRUE(Keychain::save("OpenAI-Compat-Base", kSlotBase));
    vm->router().refreshKeys();
    ASSERT_EQ(compatEntry(vm->router(), "openai-compat")->configuredBaseURL(), kSlotBase);

    const std::string base = server.baseURL() + "/v1";
    providers->addToggle()->click();
    AddCustomProviderForm* form = providers->addForm();
    ASSERT_NE(form, nullptr);
    QTest::keyClicks(form->nameField(), "Loop");
    QTest::keyClicks(form->baseURLField(), QString::fromStdString(base));
    QTest::keyClicks(form->modelField(), "loop-model");
    QTest::keyClicks(form->keyField(), "sk-loop");
    ASSERT_TRUE(form->addButton()->isEnabled());
    form->addButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return providers->customRows().size() == 1; }));
    CustomProviderRow* loop = providers->customRows().front();
    EXPECT_EQ(loop->custom().name, "Loop");
    ASSERT_TRUE(qtWaitUntil([&] { return loop->setActiveButton()->isEnabled(); }))
        << "a loopback endpoint is ready without a key";
    // The new card is laid out below the others: scrolled to once it has its place.
    ASSERT_TRUE(qtWaitUntil([&] {
        bringIntoView(loop->setActiveButton());
        return takesClicksAtCentre(loop->setActiveButton());
    }))
        << coveredBy(loop->setActiveButton()) << " at " << centreOnScreen(loop->setActiveButton()).x() << ","
        << centreOnScreen(loop->setActiveButton()).y() << " in " << loop->window()->metaObject()->className() << " "
        << loop->window()->geometry().x() << "," << loop->window()->geometry().y() << " "
        << loop->window()->geometry().width() << "x" << loop->window()->geometry().height()
        << " visible " << loop->setActiveButton()->isVisible();
    ASSERT_TRUE(clickAtCentre(loop->setActiveButton()));
    ASSERT_TRUE(qtWaitUntil([&] { return loop->isActive() && !loop->busy(); }));
    const std::string loopID = loop->custom().id; // the card goes with the sheet
    EXPECT_EQ(vm->router().activeProviderID(), loopID);
    // One card reads ACTIVE; the slot keeps its own address.
    std::vector<std::string> active;
    for (auto* row : providers->builtInRows())
        if (row->isActive()) active.push_back(row->id());
    for (auto* row : providers->customRows())
        if (row->isActive()) active.push_back(row->custom().name);
    EXPECT_EQ(active, std::vector<std::string>{"Loop"});
    EXPECT_EQ(compatEntry(vm->router(), "openai-compat")->configuredBaseURL(), kSlotBase);
    EXPECT_EQ(Keychain::read("OpenAI-Compat-Base"), std::optional<std::string>(kSlotBase));

    // Close the sheet, then ask.
    vm->setShowVault(false);
    ASSERT_TRUE(qtWaitUntil([&] { return !view->showsVault(); }));
    enqueue(sseStream({sseContent("Hello from the loop."), sseFinish("stop", 3, 4)}));
    ComposerTextEdit* field = bar->textField();
    field->setFocus();
    QTest::keyClicks(field, "Who answers?");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(qtWaitUntil([&] {
        const auto& rows = vm->chatContext().messages();
        return !rows.empty() && rows.back().role == Role::assistant &&
               rows.back().content.find("Hello from the loop.") != std::string::npos;
    }));

    const auto chats = chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(json::stringMember(chats[0], "model"), std::optional<std::string>("loop-model"));
    RecordedRequest sent;
    for (const auto& r : server.requests())
        if (r.path().find("chat/completions") != std::string::npos) sent = r;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), "/v1/chat/completions");
    EXPECT_EQ(sent.header("authorization"), std::optional<std::string>("Bearer sk-loop"));

    // A new router over the same settings comes back on the endpoint, and
    // the slot on its own address.
    ProviderRouter again(
        std::make_unique<QSettings>(QString::fromStdString(dir.file("defaults.ini")), QSettings::IniFormat));
    EXPECT_EQ(again.activeProviderID(), loopID);
    auto chosen = std::dynamic_pointer_cast<OpenAICompatProvider>(again.current());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id(), loopID);
    EXPECT_EQ(chosen->configuredBaseURL(), base);
    EXPECT_EQ(chosen->model(), "loop-model");
    EXPECT_EQ(chosen->apiKey(), std::optional<std::string>("sk-loop"));
    EXPECT_EQ(compatEntry(again, "openai-compat")->configuredBaseURL(), kSlotBase);
    const auto kept = CustomProviderStore(again.settings()).providers();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "Loop");
}

} // namespace
} // namespace vivirov::test
