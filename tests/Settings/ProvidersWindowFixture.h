#pragma once
// The main window over the real controller, the key store on the test's
// private keyring, and the steps a user takes in it to set up a provider.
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

namespace vivirov::test {

// The session bus the test binary was started on (the chat fixture points
// the controller's at nowhere; this test needs the private keyring).
inline const std::optional<std::string> kSessionBus = [] {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus ? std::optional<std::string>(bus) : std::nullopt;
}();

inline constexpr const char* kSlotAccounts[] = {"OpenAI-Compat", "OpenAI-Compat-Base"};
inline constexpr const char* kSlotBase = "http://127.0.0.1:9/v1";

// Scrolls every page that holds the widget, innermost first, until the
// widget is in sight.
inline void bringIntoView(QWidget* widget) {
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(widget, 20, 20);
}

inline std::shared_ptr<OpenAICompatProvider> compatEntry(const ProviderRouter& router, const std::string& id) {
    for (const auto& p : router.providers())
        if (p->id() == id) return std::dynamic_pointer_cast<OpenAICompatProvider>(p);
    return nullptr;
}

// The main window over the real controller; the user adds a custom
// provider on the loopback server from the settings sheet and talks to it.
class ProvidersEndToEnd : public TurnFixture {
protected:
    void SetUp() override {
        env.set("DBUS_SESSION_BUS_ADDRESS", kSessionBus)
            .set("VIVIROV_PROVIDER", std::nullopt)
            .set("VIVIROV_COMPAT_BASE_URL", std::nullopt)
            .set("VIVIROV_ENABLE_ROZAZU", std::nullopt)
            .set("VIVIROV_SHOW_LEGACY_ENGINES", std::nullopt)
            .set("XDG_CONFIG_HOME", dir.file("config"));
        if (!secretServiceAnswers()) GTEST_SKIP() << "no Secret Service on this bus (run through make test)";
        for (const char* account : kSlotAccounts) {
            saved_[account] = Keychain::read(account);
            Keychain::remove(account);
        }
        Appearance::shared().setTheme(ThemeKind::midnight);
        ReduceMotion::force(true);
        beforeBuild();
        build();
        vm->setAgentMode(AgentMode::ask);
        model = std::make_unique<ContentViewModel>(navigation, swarm);
        model->sampleMemory = [] { return 1000.0; };
        view = std::make_unique<ContentView>(*model, appSettings, [] { return std::nullopt; });
        view->resize(1280, 832);
        view->show();
        QSignalSpy loaded(&vm->chatContext(), &PillarContext::activeConversationIDChanged);
        model->attachController(*vm);
        ASSERT_TRUE(qtWaitUntil([&] { return loaded.count() > 0; }));
        column = qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
        ASSERT_NE(column, nullptr);
    }
    void TearDown() override {
        if (vm) {
            CustomProviderStore leftovers(vm->router().settings());
            for (const auto& custom : leftovers.providers()) Keychain::remove(custom.keyAccount());
        }
        view.reset();
        model.reset();
        vm.reset();
        ReduceMotion::force(std::nullopt);
        for (const auto& [account, value] : saved_) {
            if (value)
                Keychain::save(account, *value);
            else
                Keychain::remove(account);
        }
    }

    // What a test sets up before the controller and the window are made.
    virtual void beforeBuild() {}

    // Settings & Vault → Providers, opened as a user does: the sliders button
    // beside the message field, a row of its popover, the Providers tab.
    ProvidersSettingsView* openProviders() {
        StretchableChatBar* bar = column->composer();
        EXPECT_TRUE(clickAtCentre(bar->settingsButton()));
        EXPECT_TRUE(qtWaitUntil([&] { return bar->showsSettings(); }));
        EXPECT_TRUE(clickAtCentre(bar->settingsPopover()->managerRow()));
        EXPECT_TRUE(qtWaitUntil([&] { return view->vaultSheet() != nullptr; }));
        QWidget* tab = view->vaultSheet()->railButton(SettingsVaultTab::providers);
        EXPECT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(tab); })) << coveredBy(tab);
        EXPECT_TRUE(clickAtCentre(tab));
        ProvidersSettingsView* providers = nullptr;
        EXPECT_TRUE(qtWaitUntil([&] { return (providers = view->findChild<ProvidersSettingsView*>()) != nullptr; }));
        EXPECT_TRUE(qtWaitUntil([&] { return providers->isVisible() && providers->model().keysRead(); }));
        return providers;
    }
    // Clicks a widget of the sheet once it is scrolled into sight.
    bool clickInSheet(QWidget* widget) {
        const bool shown = qtWaitUntil([&] {
            bringIntoView(widget);
            return takesClicksAtCentre(widget);
        });
        EXPECT_TRUE(shown) << coveredBy(widget);
        return shown && clickAtCentre(widget);
    }
    // Adds a custom endpoint through the sheet's form and makes it active.
    CustomProviderRow* addAndActivate(ProvidersSettingsView& providers, const QString& name, const std::string& base,
                                      const QString& model) {
        EXPECT_TRUE(clickInSheet(providers.addToggle()));
        AddCustomProviderForm* form = nullptr;
        EXPECT_TRUE(qtWaitUntil([&] { return (form = providers.addForm()) != nullptr; }));
        if (!form) return nullptr;
        for (auto [field, text] : {std::pair<QWidget*, QString>{form->nameField(), name},
                                   {form->baseURLField(), QString::fromStdString(base)}, {form->modelField(), model}}) {
            EXPECT_TRUE(clickInSheet(field));
            QTest::keyClicks(field, text);
        }
        const size_t before = providers.customRows().size();
        EXPECT_TRUE(clickInSheet(form->addButton()));
        EXPECT_TRUE(qtWaitUntil([&] { return providers.customRows().size() == before + 1; }));
        CustomProviderRow* row = providers.customRows().back();
        EXPECT_TRUE(clickInSheet(row->setActiveButton()));
        EXPECT_TRUE(qtWaitUntil([&] { return row->isActive() && !row->busy(); }));
        return row;
    }
    void closeSheet() {
        vm->setShowVault(false);
        EXPECT_TRUE(qtWaitUntil([&] { return !view->showsVault(); }));
    }
    // Clicks into the message field, types and sends with Return.
    void ask(const QString& text) {
        StretchableChatBar* bar = column->composer();
        EXPECT_TRUE(clickAtCentre(bar->textField()));
        QTest::keyClicks(bar->textField(), text);
        QTest::keyClick(bar->textField(), Qt::Key_Return);
    }

    QSettings appSettings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter navigation;
    SwarmOrchestrator swarm;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
    VizivuradChatView* column = nullptr;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};


} // namespace vivirov::test
