// The key store's headers come before Qt's, whose keywords they use as names.
#include "tests/Settings/SettingsFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <tuple>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Settings/CompatBaseURLEditor.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"
#include "VivirovVizivurad/Views/Settings/KeyEditor.h"
#include "VivirovVizivurad/Views/Settings/ProviderBadge.h"
#include "VivirovVizivurad/Views/Settings/SecureKeyField.h"
#include "VivirovVizivurad/Views/Settings/StatusDot.h"

namespace vivirov::test {
namespace {

constexpr const char* kAccount = "Anthropic";
constexpr const char* kFailed = "The keyring could not be updated; nothing was changed.";

class Editors : public SettingsFixture {
protected:
    void open(SecretStore secrets = SecretStore::keyring()) {
        startRouter();
        model = std::make_unique<ProvidersSettingsModel>(*router, std::move(secrets));
        model->shown();
        ASSERT_TRUE(qtWaitUntil([&] { return model->keysRead(); }));
        model->hidden();
        keys = std::make_unique<KeyEditor>(*model, kAccount, "Paste Anthropic API key", [this] { ++keyChanges; });
        base = std::make_unique<CompatBaseURLEditor>(*model, [this] { ++baseChanges; });
        keys->show();
        base->show();
    }
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    void pressSave(KeyEditor& editor) {
        editor.saveButton()->click();
        ASSERT_TRUE(qtWaitUntil([&] { return !editor.busy(); }));
    }
    void pressSave(CompatBaseURLEditor& editor) {
        editor.saveButton()->click();
        ASSERT_TRUE(qtWaitUntil([&] { return !editor.busy(); }));
    }

    std::unique_ptr<ProvidersSettingsModel> model;
    std::unique_ptr<KeyEditor> keys;
    std::unique_ptr<CompatBaseURLEditor> base;
    int keyChanges = 0, baseChanges = 0;
};

TEST_F(Editors, TypedKeyIsReadableThenMaskedAndTypingShowsItAgain) {
    open();
    keys->setMaskDelay(std::chrono::milliseconds(20));
    EXPECT_FALSE(keys->saveButton()->isEnabled());
    EXPECT_FALSE(keys->clearButton()->isEnabled());
    EXPECT_EQ(keys->field()->placeholderText(), "Paste Anthropic API key");

    type(keys->field(), "sk-ant");
    EXPECT_FALSE(keys->masked());
    EXPECT_EQ(keys->field()->echoMode(), QLineEdit::Normal);
    ASSERT_TRUE(qtWaitUntil([&] { return keys->masked(); }));
    EXPECT_EQ(keys->field()->echoMode(), QLineEdit::Password) << "a field of the masked kind replaces the plain one";
    EXPECT_TRUE(keys->field()->masked());
    EXPECT_EQ(keys->field()->text(), "sk-ant");
    EXPECT_EQ(keys->focusWidget(), keys->field()) << "typing goes on in the new field";

    keys->setMaskDelay(std::chrono::hours(1));
    type(keys->field(), "-9");
    EXPECT_FALSE(keys->masked());
    EXPECT_EQ(keys->field()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(keys->draft(), "sk-ant-9");

    keys->field()->selectAll();
    type(keys->field(), "   ");
    EXPECT_FALSE(keys->saveButton()->isEnabled()) << "a blank draft cannot be saved";
    EXPECT_TRUE(keys->clearButton()->isEnabled()) << "but it can be cleared";
}

// A key that arrives whole (pasted) never shows: masked at once, in the
// field the focus is in, and typing after it shows the typing again.
TEST_F(Editors, APastedKeyIsMaskedAtOnce) {
    open();
    keys->setMaskDelay(std::chrono::hours(1));
    QGuiApplication::clipboard()->setText(QStringLiteral("sk-ant-api03-secret"));
    keys->field()->setFocus();
    QTest::keySequence(keys->field(), QKeySequence::Paste);
    EXPECT_EQ(keys->draft(), "sk-ant-api03-secret");
    EXPECT_TRUE(keys->masked());
    EXPECT_EQ(keys->field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(keys->focusWidget(), keys->field());
    keys->field()->selectAll();
    QTest::keySequence(keys->field(), QKeySequence::Paste);
    EXPECT_TRUE(keys->masked()) << "a paste over a selection is a paste too";
    type(keys->field(), "x");
    EXPECT_FALSE(keys->masked());

    const std::tuple<const char*, const char*, size_t> edits[] = {
        {"", "a", 1}, {"sk", "sk-", 1}, {"abc", "aXbc", 1}, {"abc", "Z", 1}, {"", "sk-ant", 6},
        {"sk-old", "sk-new-key", 7}, {"k", "k\xC3\xA9", 1}, {"abc", "ab", 0}, {"same", "same", 0}};
    for (auto [before, after, inserted] : edits)
        EXPECT_EQ(providerinput::insertedAtOnce(before, after), inserted) << before << " -> " << after;
}

TEST_F(Editors, SaveStoresTheTrimmedKeyOnceAndShowsItOnFile) {
    open();
    type(keys->field(), " k ");
    pressSave(*keys);
    EXPECT_EQ(Keychain::read(kAccount), std::optional<std::string>("k"));
    EXPECT_EQ(keyChanges, 1);
    EXPECT_EQ(keys->draft(), "");
    EXPECT_TRUE(keys->hasStored());
    EXPECT_EQ(keys->field()->placeholderText(), KeyEditor::onFilePlaceholder());
    EXPECT_EQ(KeyEditor::onFilePlaceholder(), QString::fromUtf8("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 key on "
                                                                 "file \xE2\x80\x94 paste to replace"));
    EXPECT_TRUE(keys->clearButton()->isEnabled());
    EXPECT_FALSE(keys->saveButton()->isEnabled());

    keys->clearButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return !keys->busy(); }));
    EXPECT_EQ(Keychain::read(kAccount), std::nullopt);
    EXPECT_EQ(keyChanges, 2);
    EXPECT_FALSE(keys->hasStored());
    EXPECT_FALSE(keys->clearButton()->isEnabled());

    // Clear with nothing on file but a draft: the draft goes, the store stays.
    type(keys->field(), "draft");
    keys->clearButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return !keys->busy(); }));
    EXPECT_EQ(keys->draft(), "");
    EXPECT_EQ(keyChanges, 3);
    EXPECT_EQ(Keychain::read(kAccount), std::nullopt);
}

// Bad input and a refusing key store: a clear text, nothing stored, no
// callback, the draft kept word for word.
TEST_F(Editors, RefusedInputKeepsTheDraftAndSaysWhy) {
    open();
    type(keys->field(), " two words ");
    pressSave(*keys);
    EXPECT_EQ(keys->errorText(), "An API key is one line without spaces.");
    EXPECT_EQ(keys->draft(), " two words ");
    EXPECT_EQ(keyChanges, 0);
    EXPECT_EQ(Keychain::read(kAccount), std::nullopt);

    type(base->field(), "///");
    EXPECT_TRUE(base->saveButton()->isEnabled());
    pressSave(*base);
    EXPECT_EQ(base->errorText(), "The base URL must start with http:// or https://.");
    EXPECT_EQ(base->draft(), "///");
    base->field()->clear();
    type(base->field(), "http:///v1");
    pressSave(*base);
    EXPECT_EQ(base->errorText(), "The base URL has no host name.");
    EXPECT_EQ(base->draft(), "http:///v1");
    EXPECT_EQ(baseChanges, 0);
    EXPECT_EQ(Keychain::read("OpenAI-Compat-Base"), std::nullopt);
}

TEST_F(Editors, AFailedKeyStoreWriteIsReportedNotShownAsSaved) {
    ASSERT_TRUE(Keychain::save(kAccount, "old"));
    open(refusing());
    EXPECT_TRUE(keys->hasStored());
    type(keys->field(), "sk-new");
    pressSave(*keys);
    EXPECT_EQ(keys->errorText(), kFailed);
    EXPECT_EQ(keys->draft(), "sk-new");
    EXPECT_EQ(keyChanges, 0);
    EXPECT_EQ(Keychain::read(kAccount), std::optional<std::string>("old"));

    keys->clearButton()->click();
    ASSERT_TRUE(qtWaitUntil([&] { return !keys->busy(); }));
    EXPECT_EQ(keys->errorText(), kFailed);
    EXPECT_TRUE(keys->hasStored());
    EXPECT_EQ(keyChanges, 0);

    type(base->field(), "http://127.0.0.1:9/v1");
    pressSave(*base);
    EXPECT_EQ(base->errorText(), kFailed);
    EXPECT_EQ(baseChanges, 0);
}

TEST_F(Editors, BaseURLStartsFromTheStoreAndSavesTheCleanedText) {
    open();
    EXPECT_EQ(base->draft(), "") << "nothing stored: empty, although the slot runs on its fall-back base";
    EXPECT_EQ(base->field()->placeholderText(), QString::fromUtf8("https://\xE2\x80\xA6/v1"));
    type(base->field(), "  http://127.0.0.1:1234/v1//  ");
    pressSave(*base);
    EXPECT_EQ(Keychain::read("OpenAI-Compat-Base"), std::optional<std::string>("http://127.0.0.1:1234/v1"));
    EXPECT_EQ(base->draft(), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(baseChanges, 1);

    CompatBaseURLEditor again(*model, [] {});
    model->shown();
    ASSERT_TRUE(qtWaitUntil([&] { return model->keysRead(); }));
    model->hidden();
    EXPECT_EQ(again.draft(), "http://127.0.0.1:1234/v1");
}

TEST(Badges, ColourByExactKindAndTooltipsByReadiness) {
    qtApp();
    const ThemePalette& p = ThemeSnapshot::palette;
    const std::tuple<const char*, const char*, QColor> cases[] = {
        {"Local", "LOCAL", p.gold},         {"Local Server", "LOCAL SERVER", p.violet},
        {"LAN", "LAN", p.violet},           {"local", "LOCAL", p.cyan},
        {"Cloud", "CLOUD", p.cyan},
    };
    for (const auto& [kind, shown, colour] : cases) {
        ProviderBadge badge(kind);
        EXPECT_EQ(badge.shownText(), shown);
        EXPECT_EQ(badge.color(), colour) << kind;
    }
    StatusDot dot(false, "unconfigured");
    EXPECT_EQ(dot.toolTip(), "Not configured yet");
    EXPECT_NEAR(StatusDot::dotColor(false).alphaF(), 0.6, 0.01);
    dot.set(true, "key on file");
    EXPECT_EQ(dot.toolTip(), "Ready to serve a turn");
    EXPECT_EQ(dot.label(), "key on file");
}

} // namespace
} // namespace vivirov::test
