// The key store's headers come before Qt's, whose keywords they use as names.
#include "tests/Settings/SettingsFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/RizeruLocalProvider.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Settings/AddCustomProviderForm.h"
#include "VivirovVizivurad/Views/Settings/BuiltInProviderRow.h"
#include "VivirovVizivurad/Views/Settings/CustomProviderRow.h"
#include "VivirovVizivurad/Views/Settings/KeyEditor.h"
#include "VivirovVizivurad/Views/Settings/ProvidersSettingsView.h"
#include "VivirovVizivurad/Views/Settings/SecureKeyField.h"
#include "VivirovVizivurad/Views/Settings/StatusDot.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

class Screen : public SettingsFixture {
protected:
    void open(SecretStore secrets = SecretStore::keyring()) {
        if (!router) startRouter();
        view = std::make_unique<ProvidersSettingsView>(*router, nullptr, std::move(secrets));
        view->resize(720, 900);
        view->show();
        ASSERT_TRUE(qtWaitUntil([&] { return model().keysRead(); }));
    }
    ProvidersSettingsModel& model() { return view->model(); }
    // Adds through the form as a user would; waits for the add to finish.
    void add(const QString& name, const QString& base, const QString& modelID, const QString& key) {
        if (!view->addForm()) view->addToggle()->click();
        AddCustomProviderForm* form = view->addForm();
        ASSERT_NE(form, nullptr);
        form->nameField()->setText(name);
        form->baseURLField()->setText(base);
        form->modelField()->setText(modelID);
        form->keyField()->setText(key);
        ASSERT_TRUE(form->addButton()->isEnabled()) << form->errorText().toStdString();
        const size_t before = view->customRows().size();
        form->addButton()->click();
        ASSERT_TRUE(qtWaitUntil([&] { return view->customRows().size() == before + 1; }));
    }
    CustomProviderRow* customRow(const std::string& name) {
        for (auto* row : view->customRows())
            if (row->custom().name == name) return row;
        return nullptr;
    }
    void activate(CustomProviderRow* row) {
        // The row reads the key store again after each change.
        ASSERT_TRUE(qtWaitUntil([&] { return row->setActiveButton()->isEnabled(); }))
            << row->setActiveButton()->toolTip().toStdString();
        row->setActiveButton()->click();
        ASSERT_TRUE(qtWaitUntil([&] { return !row->busy(); }));
        ASSERT_EQ(row->errorText(), "");
    }
    std::shared_ptr<OpenAICompatProvider> slot() {
        return std::dynamic_pointer_cast<OpenAICompatProvider>(provider(*router, "openai-compat"));
    }

    std::unique_ptr<ProvidersSettingsView> view;
};

TEST_F(Screen, AddingShowsTheRowHidesTheFormAndBumpsTheRevisionOnce) {
    open();
    std::vector<std::string> ids;
    for (auto* row : view->builtInRows()) ids.push_back(row->id());
    EXPECT_EQ(ids, RouterFixture::ids(*router)) << "one row per router provider, in its order";
    EXPECT_TRUE(view->emptyHint()->isVisibleTo(view.get()));

    view->addToggle()->click();
    ASSERT_NE(view->addForm(), nullptr);
    EXPECT_EQ(view->addToggle()->text(), "Cancel");
    EXPECT_FALSE(view->emptyHint()->isVisibleTo(view.get()));
    AddCustomProviderForm* form = view->addForm();
    EXPECT_FALSE(form->addButton()->isEnabled());
    form->chip(4)->click(); // LM Studio
    EXPECT_EQ(form->nameField()->text(), "LM Studio");
    EXPECT_EQ(form->baseURLField()->text(), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(form->modelField()->placeholderText(), "the id LM Studio lists for the loaded model");
    EXPECT_TRUE(form->chipSelected(4));
    EXPECT_FALSE(form->addButton()->isEnabled()) << "a model id is still needed";
    form->nameField()->setText("LM Studio!");
    EXPECT_FALSE(form->chipSelected(4));
    form->nameField()->setText("LM Studio");
    EXPECT_TRUE(form->chipSelected(4));
    EXPECT_TRUE(form->keyField()->masked());

    form->baseURLField()->setText("127.0.0.1:1234/v1");
    form->modelField()->setText("qwen");
    EXPECT_FALSE(form->addButton()->isEnabled());
    EXPECT_EQ(form->errorText(), "The base URL must start with http:// or https://.");
    EXPECT_EQ(form->baseURLField()->text(), "127.0.0.1:1234/v1") << "the draft stays as typed";

    QSignalSpy bumps(&model(), &ProvidersSettingsModel::configRevisionChanged);
    form->baseURLField()->setText(" http://127.0.0.1:1234/v1/ ");
    ASSERT_TRUE(form->addButton()->isEnabled());
    form->addButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return view->customRows().size() == 1; }));
    EXPECT_EQ(bumps.count(), 1);
    EXPECT_EQ(view->addForm(), nullptr);
    EXPECT_EQ(view->addToggle()->text(), "Add Provider");
    EXPECT_FALSE(view->emptyHint()->isVisibleTo(view.get())) << "no hint once a custom provider exists";
    CustomProviderRow* row = view->customRows().back();
    EXPECT_EQ(row->custom().baseURL, "http://127.0.0.1:1234/v1");
    // Nothing answers there: a probe of its address says so, never a green "endpoint".
    EXPECT_TRUE(qtWaitUntil([&] { return row->statusDot()->label() == "offline"; }, 20000))
        << row->statusDot()->label().toStdString();
    EXPECT_FALSE(row->statusDot()->ready());

    // A built-in model commit stores the model without a bump.
    BuiltInProviderRow* openai = view->builtInRow("openai");
    ASSERT_NE(openai, nullptr);
    openai->modelField()->setText("  gpt-next ");
    EXPECT_TRUE(openai->modelSaveButton()->isVisibleTo(openai));
    QTest::keyClick(openai->modelField(), Qt::Key_Return);
    EXPECT_EQ(provider(*router, "openai")->model(), "gpt-next");
    EXPECT_EQ(stored("vivirov.vizivurad.model.openai"), std::optional<std::string>("gpt-next"));
    EXPECT_EQ(bumps.count(), 1);
    openai->modelField()->setText("gpt-next");
    EXPECT_FALSE(openai->modelSaveButton()->isVisibleTo(openai));

    // A key on file changes nothing about whether anything listens there; the
    // card says it is on file and can take it away again.
    ASSERT_NE(row->keyEditor(), nullptr);
    extraAccounts.push_back(row->custom().keyAccount());
    row->keyEditor()->field()->setText("sk-local-secret");
    row->keyEditor()->saveButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return row->keyEditor()->hasStored(); }));
    ASSERT_TRUE(qtWaitUntil([&] { return model().keys().has(row->custom().keyAccount()); }));
    EXPECT_EQ(row->statusDot()->label(), "offline");
    EXPECT_FALSE(row->statusDot()->ready());
    row->keyEditor()->clearButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return !row->keyEditor()->hasStored(); }));
}

// Keys reach only the key store: not the settings file, not standard error.
TEST_F(Screen, KeysGoOnlyToTheKeyStoreAndBadOnesAreRefused) {
    StderrCapture err;
    open();
    BuiltInProviderRow* anthropic = view->builtInRow("anthropic");
    ASSERT_NE(anthropic, nullptr);
    EXPECT_EQ(anthropic->statusDot()->label(), "unconfigured");
    EXPECT_FALSE(anthropic->setActiveButton()->isEnabled());
    EXPECT_EQ(anthropic->setActiveButton()->toolTip(), "Enter an API key first");

    anthropic->keyEditor()->field()->setText("sk-ant-secret1");
    anthropic->keyEditor()->saveButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return anthropic->statusDot()->label() == "key on file"; }));
    EXPECT_TRUE(anthropic->setActiveButton()->isEnabled());
    EXPECT_EQ(provider(*router, "anthropic")->apiKey(), std::optional<std::string>("sk-ant-secret1"))
        << "a built-in key change refreshes the router's keys";

    add("Remote", "https://api.example.test/v1", "big", " sk-remote-secret2 ");
    CustomProviderRow* remote = customRow("Remote");
    ASSERT_NE(remote, nullptr);
    extraAccounts.push_back(remote->custom().keyAccount());
    EXPECT_EQ(Keychain::read(remote->custom().keyAccount()), std::optional<std::string>("sk-remote-secret2"));
    ASSERT_TRUE(qtWaitUntil([&] { return remote->statusDot()->label() == "key on file"; }));

    // A key with a space inside never reaches the form's callback.
    view->addToggle()->click();
    AddCustomProviderForm* form = view->addForm();
    form->nameField()->setText("Spaced");
    form->baseURLField()->setText("https://spaced.example.test/v1");
    form->modelField()->setText("m");
    form->keyField()->setText("sk bad");
    EXPECT_FALSE(form->addButton()->isEnabled());
    EXPECT_EQ(form->errorText(), "An API key is one line without spaces.");

    const std::string file = settingsText();
    const std::string logged = err.text();
    for (const char* secret : {"sk-ant-secret1", "sk-remote-secret2"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

TEST_F(Screen, SetActiveGivesTheChatToTheEndpointsOwnEntryAndLeavesTheSlotAlone) {
    ASSERT_TRUE(Keychain::save("OpenAI-Compat-Base", "http://127.0.0.1:9/v1"));
    ASSERT_TRUE(Keychain::save("OpenAI-Compat", "old-compat-key"));
    open();
    const auto slotBefore = slot();
    add("Studio", "http://127.0.0.1:1234/v1", "qwen-coder", "");
    add("Twin", "http://127.0.0.1:1234/v1", "twin-model", "");
    add("Remote", "https://api.example.test/v1", "big", "sk-remote");
    CustomProviderRow* studio = customRow("Studio");
    CustomProviderRow* twin = customRow("Twin");
    CustomProviderRow* remote = customRow("Remote");
    extraAccounts.push_back(remote->custom().keyAccount());
    auto current = [&] { return std::dynamic_pointer_cast<OpenAICompatProvider>(router->current()); };
    // Exactly one card of the screen reads ACTIVE.
    auto activeCards = [&] {
        std::vector<std::string> on;
        for (auto* row : view->builtInRows())
            if (row->isActive()) on.push_back(row->id());
        for (auto* row : view->customRows())
            if (row->isActive()) on.push_back(row->custom().name);
        return on;
    };
    auto slotUntouched = [&] {
        EXPECT_EQ(Keychain::read("OpenAI-Compat-Base"), std::optional<std::string>("http://127.0.0.1:9/v1"));
        EXPECT_EQ(Keychain::read("OpenAI-Compat"), std::optional<std::string>("old-compat-key"));
        EXPECT_EQ(slot(), slotBefore);
        EXPECT_EQ(slot()->configuredBaseURL(), "http://127.0.0.1:9/v1");
        EXPECT_EQ(stored("vivirov.vizivurad.model.openai-compat"), std::nullopt);
    };

    activate(studio);
    EXPECT_EQ(router->activeProviderID(), studio->custom().id);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->configuredBaseURL(), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(current()->model(), "qwen-coder");
    EXPECT_EQ(current()->displayName(), "Studio");
    EXPECT_EQ(current()->apiKey(), std::nullopt) << "a keyless local endpoint runs without a key";
    ASSERT_TRUE(qtWaitUntil([&] { return activeCards() == std::vector<std::string>{"Studio"}; }))
        << "a twin on the same address is an entry of its own";
    slotUntouched();

    activate(remote);
    EXPECT_EQ(current()->configuredBaseURL(), "https://api.example.test/v1");
    EXPECT_EQ(current()->apiKey(), std::optional<std::string>("sk-remote"));
    EXPECT_EQ(current()->model(), "big");
    ASSERT_TRUE(qtWaitUntil([&] { return activeCards() == std::vector<std::string>{"Remote"}; }));
    slotUntouched();

    // The model edited on a card is the entry's at once; blanks store an
    // empty model, which is asked for the slot's default.
    twin->modelField()->setText("   ");
    QTest::keyClick(twin->modelField(), Qt::Key_Return);
    EXPECT_EQ(twin->custom().model, "");
    EXPECT_EQ(twin->modelField()->text(), "") << "the field follows the stored model";
    activate(twin);
    EXPECT_EQ(current()->model(), "gpt-4o");
    remote->modelField()->setText("bigger");
    QTest::keyClick(remote->modelField(), Qt::Key_Return);
    EXPECT_EQ(provider(*router, remote->custom().id)->model(), "bigger");

    // Removing asks nothing, deletes the provider's key and its entry.
    const std::string account = remote->custom().keyAccount();
    const std::string id = remote->custom().id;
    remote->removeButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return view->customRows().size() == 2; }));
    EXPECT_EQ(Keychain::read(account), std::nullopt);
    EXPECT_EQ(provider(*router, id), nullptr);

    // A restart keeps the choice.
    const std::string chosen = router->activeProviderID();
    view.reset();
    router.reset();
    startRouter();
    EXPECT_EQ(router->current()->id(), chosen);
    EXPECT_EQ(router->current()->displayName(), "Twin");
}

// A profile in which an older build copied an endpoint into the compatible
// slot comes back on the endpoint's own entry, the copy gone from the slot;
// a slot that holds an address of its own stays as it is.
TEST_F(Screen, AProfileThatCopiedAnEndpointIntoTheSlotComesBackOnTheEndpoint) {
    struct Case {
        const char* name;
        std::string slotBase;
        bool migrated;
    };
    const Case cases[] = {{"copied", "https://api.example.test/v1", true},
                          {"the slot's own", "http://127.0.0.1:9/v1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSettings old(QString::fromStdString(settingsPath()), QSettings::IniFormat);
            old.clear();
            old.setValue(ProviderRouter::kActiveProviderKey, "openai-compat");
            old.sync();
            CustomProviderStore store(old);
            store.append(CustomProviderStore::make("Remote", "https://api.example.test/v1", "big"));
            extraAccounts.push_back(store.providers().back().keyAccount());
            ASSERT_TRUE(Keychain::save(store.providers().back().keyAccount(), "sk-remote"));
        }
        ASSERT_TRUE(Keychain::save("OpenAI-Compat-Base", c.slotBase));
        ASSERT_TRUE(Keychain::save("OpenAI-Compat", "sk-remote"));
        startRouter();
        const CustomProvider remote = router->customProviders().providers().at(0);
        if (c.migrated) {
            EXPECT_EQ(router->activeProviderID(), remote.id);
            EXPECT_EQ(router->current()->apiKey(), std::optional<std::string>("sk-remote"));
            EXPECT_EQ(Keychain::read("OpenAI-Compat-Base"), std::nullopt);
            EXPECT_EQ(Keychain::read("OpenAI-Compat"), std::nullopt);
            EXPECT_EQ(slot()->configuredBaseURL(), "http://localhost:1234/v1");
        } else {
            EXPECT_EQ(router->activeProviderID(), "openai-compat");
            EXPECT_EQ(Keychain::read("OpenAI-Compat-Base"), std::optional<std::string>(c.slotBase));
            EXPECT_EQ(Keychain::read("OpenAI-Compat"), std::optional<std::string>("sk-remote"));
        }
        // Asked once: a slot pointed at the endpoint by hand later stays.
        router.reset();
        ASSERT_TRUE(Keychain::save("OpenAI-Compat-Base", "https://api.example.test/v1"));
        router = launch();
        router->activate("openai-compat");
        router.reset();
        startRouter();
        EXPECT_EQ(router->activeProviderID(), "openai-compat");
        EXPECT_EQ(Keychain::read("OpenAI-Compat-Base"), std::optional<std::string>("https://api.example.test/v1"));
        router.reset();
    }
}

TEST_F(Screen, ReachabilityFlipsBumpOnceAndHidingStopsThePoll) {
    open();
    auto local = std::dynamic_pointer_cast<RizeruLocalProvider>(provider(*router, "rizeru-local"));
    ASSERT_TRUE(local);
    model().setPollInterval(std::chrono::milliseconds(10));
    BuiltInProviderRow* row = view->builtInRow("rizeru-local");
    EXPECT_EQ(row->statusDot()->label(), "offline");
    EXPECT_TRUE(row->setActiveButton()->isEnabled()) << "a local server can be chosen while it is down";

    QSignalSpy bumps(&model(), &ProvidersSettingsModel::configRevisionChanged);
    *serverUp_ = true;
    local->probeReachability(true); // renews the client's cache, which the poll reads
    ASSERT_TRUE(qtWaitUntil([&] { return bumps.count() >= 1; }));
    ASSERT_TRUE(qtWaitUntil([&] { return row->statusDot()->label() == "online"; }));
    const int rounds = model().pollRounds();
    ASSERT_TRUE(qtWaitUntil([&] { return model().pollRounds() >= rounds + 3; }));
    EXPECT_EQ(bumps.count(), 1) << "an unchanged answer does not bump";

    // Hidden while a probe may be under way: nothing is scheduled, and a
    // late answer of a flipped server changes nothing.
    *serverUp_ = false;
    local->probeReachability(true);
    view->hide();
    EXPECT_FALSE(model().polling());
    EXPECT_FALSE(model().pollScheduled());
    const int stopped = model().pollRounds();
    model().shown(); // a new show polls again and sees the flip
    ASSERT_TRUE(qtWaitUntil([&] { return bumps.count() == 2; }));
    EXPECT_GT(model().pollRounds(), stopped);
    EXPECT_EQ(row->statusDot()->label(), "offline");
}

} // namespace
} // namespace vivirov::test
