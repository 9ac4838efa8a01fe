/*
 * Tests the custom provider store, which keeps a list of custom endpoints as JSON bytes under one
 * settings key. Each test writes through one store and reads back with a fresh store on the same
 * INI file, so what persists is checked, not just what is held in memory. Damaged stored values
 * are expected to survive rather than be overwritten.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include <regex>

#include "VivirovVizivurad/Core/Providers/CustomProviderStore.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

class CustomProviders : public ::testing::Test {
protected:
    CustomProviders() { qtApp(); }
    TempDir dir;
    // Each test gets its own INI file in a fresh temporary folder, so no stored list carries over
    // between tests.
    QSettings settings{QString::fromStdString(dir.file("defaults.ini")), QSettings::IniFormat};
    std::string storedText() const {
        return settings.value(CustomProviderStore::kSettingsKey).toByteArray().toStdString();
    }
    void storeRaw(const QVariant& value) {
        settings.setValue(CustomProviderStore::kSettingsKey, value);
        // Syncing writes the raw value out before a store built afterwards reads the settings.
        settings.sync();
    }
};

TEST_F(CustomProviders, AddedEntriesAreCleanedGetFreshIdsAndPersistAsCompactOrderedJSON) {
    CustomProviderStore store(settings);
    EXPECT_TRUE(store.providers().empty());
    // make trims every field and strips the trailing slashes of the base URL, and each call draws
    // a new id.
    const auto first = CustomProviderStore::make("  Loop\t", " \n http://127.0.0.1:1234/v1// \n", "  qwen  ");
    const auto second = CustomProviderStore::make("  Loop\t", " \n http://127.0.0.1:1234/v1// \n", "  qwen  ");
    store.append(first);
    store.append(second);

    const std::regex idShape("^cp-[0-9a-f]{8}$");
    EXPECT_TRUE(std::regex_match(first.id, idShape)) << first.id;
    EXPECT_NE(first.id, second.id) << "identical input still makes two entries";
    EXPECT_EQ(first.name, "Loop");
    EXPECT_EQ(first.baseURL, "http://127.0.0.1:1234/v1");
    EXPECT_EQ(first.model, "qwen");
    EXPECT_EQ(first.keyAccount(), "OpenAI-Compat-Custom-" + first.id);

    EXPECT_EQ(settings.value(CustomProviderStore::kSettingsKey).typeId(), QMetaType::QByteArray)
        << "stored as data, not as a string";
    // Compact JSON, with keys in the order id, name, baseURL, model and entries in append order.
    EXPECT_EQ(storedText(), "[{\"id\":\"" + first.id +
                                "\",\"name\":\"Loop\",\"baseURL\":\"http://127.0.0.1:1234/v1\",\"model\":\"qwen\"},"
                                "{\"id\":\"" + second.id +
                                "\",\"name\":\"Loop\",\"baseURL\":\"http://127.0.0.1:1234/v1\",\"model\":\"qwen\"}]");

    CustomProviderStore reloaded(settings);
    EXPECT_EQ(reloaded.providers(), store.providers());
}

TEST_F(CustomProviders, ModelUpdatesAndRemovalsTouchOnlyTheirEntry) {
    CustomProviderStore store(settings);
    const auto a = CustomProviderStore::make("A", "https://a.example/v1", "m");
    const auto b = CustomProviderStore::make("B", "https://b.example/v1", "n");
    store.append(a);
    store.append(b);

    // updateModel trims its input the way make does.
    store.updateModel(a.id, "  bigger  ");
    EXPECT_EQ(store.find(a.id)->model, "bigger");
    store.updateModel(a.id, "   ");
    EXPECT_EQ(store.find(a.id)->model, "") << "blanks store the empty model";

    const std::string before = storedText();
    store.updateModel("cp-00000000", "x");
    EXPECT_EQ(storedText(), before) << "an id no longer listed writes nothing";

    store.remove(a.id);
    ASSERT_EQ(store.providers().size(), 1u);
    // Removing a leaves b unchanged, and a fresh store reads back the same single entry.
    EXPECT_EQ(store.providers()[0], b);
    EXPECT_EQ(CustomProviderStore(settings).providers(), store.providers());
}

TEST(CustomProviderRecord, LocalEndpointRule) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:1234/v1", true},        {"http://LOCALHOST:11434/v1", true},
        {"https://localhost/v1", true},            {"http://192.168.1.20:8000/v1", true},
        {"http://10.0.0.5/v1", true},              {"https://192.168.1.20/v1", false},
        {"https://10.0.0.5/v1", false},            {"http://studio.local", true},
        {"http://studio.local/v1", true},          {"http://studio.local:1234/v1", false},
        {"http://172.16.0.4/v1", false},           {"http://[::1]:8080/v1", false},
        {"https://api.groq.com/openai/v1", false},
    };
    // Loopback names count over http or https. Addresses starting 192.168 or 10 count only over
    // plain http. A .local host counts only without a port. Here 172.16 and a bracketed IPv6 host
    // do not count.
    for (const auto& [url, local] : cases) EXPECT_EQ(isLocalEndpoint(url), local) << url;
}

// A damaged element no longer empties the list: the readable ones load and
// the damaged one is written back as it was on the next change.
TEST_F(CustomProviders, UnreadableStoredValuesAreKeptNotOverwritten) {
    // Only the first element reads. An extra field is tolerated, while a missing model or a number
    // for the model makes an element unreadable.
    const QByteArray original(R"([{"id":"cp-11111111","name":"Kept","baseURL":"http://127.0.0.1:1/v1","model":"m","extra":1},)"
                        R"({"id":"cp-22222222","name":"No model","baseURL":"http://x/v1"},)"
                        R"({"id":"cp-33333333","name":"Wrong type","baseURL":"http://y/v1","model":7}])");
    storeRaw(original);
    {
        CustomProviderStore store(settings);
        ASSERT_EQ(store.providers().size(), 1u);
        EXPECT_EQ(store.providers()[0].name, "Kept");
        store.append(CustomProviderStore::make("New", "http://127.0.0.1:2/v1", "n"));
    }
    const std::string text = storedText();
    // The element without a model comes back with its keys in alphabetical order, so the same data
    // is kept rather than the same bytes.
    EXPECT_NE(text.find(R"({"baseURL":"http://x/v1","id":"cp-22222222","name":"No model"})"), std::string::npos) << text;
    EXPECT_NE(text.find("cp-33333333"), std::string::npos);
    EXPECT_EQ(CustomProviderStore(settings).providers().size(), 2u);
    // The whole original value is also saved under kUnreadableKey.
    EXPECT_EQ(settings.value(CustomProviderStore::kUnreadableKey).toByteArray(), original);

    // A value that is not an array, or a string instead of data, loads as an
    // empty list; it is copied aside before the list is first written.
    for (const QVariant& whole : {QVariant(QByteArray("{not json")), QVariant(QStringLiteral("[]"))}) {
        storeRaw(whole);
        CustomProviderStore store(settings);
        EXPECT_TRUE(store.providers().empty());
        store.append(CustomProviderStore::make("After", "http://127.0.0.1:3/v1", "m"));
        EXPECT_EQ(settings.value(CustomProviderStore::kUnreadableKey), whole);
        EXPECT_EQ(CustomProviderStore(settings).providers().size(), 1u);
    }
}

} // namespace
} // namespace vivirov::test
