// The integrations page over a real settings file and tool registry.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSettings>

#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/Providers/EcosystemPlugin.h"
#include "VivirovVizivurad/Views/Settings/PluginCardView.h"
#include "VivirovVizivurad/Views/Settings/VizivuradEcosystemView.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TempDir.h"

namespace vivirov {
namespace {

class IntegrationsPage : public ::testing::Test {
protected:
    IntegrationsPage() { test::qtApp(); }

    // A launch: a fresh registry and settings reader over the same file.
    struct Launch {
        explicit Launch(const std::string& file)
            : settings(QString::fromStdString(file), QSettings::IniFormat), page(registry, settings) {}
        ToolRegistry registry;
        QSettings settings;
        VizivuradEcosystemView page;

        std::vector<std::string> tools() const {
            std::vector<std::string> names;
            for (const auto& schema : registry.schema()) names.push_back(schema.name);
            return names;
        }
        PluginCardView& card(const QString& title) {
            const auto& fleet = EcosystemPlugin::fleet();
            for (size_t i = 0; i < fleet.size(); ++i)
                if (fleet[i].title == title) return *page.cards()[i];
            throw std::runtime_error("no card");
        }
    };

    static const EcosystemPlugin& plugin(const QString& title) {
        for (const auto& p : EcosystemPlugin::fleet())
            if (p.title == title) return p;
        throw std::runtime_error("no plugin");
    }

    std::string file() const { return dir.file("settings.ini"); }
    test::TempDir dir;
};

TEST_F(IntegrationsPage, FirstLaunchOffersTheFiveDefaultTools) {
    Launch launch(file());
    EXPECT_EQ(launch.tools(), (std::vector<std::string>{"cline.exec", "cline.read_file", "github.create_issue",
                                                        "github.search_repos", "notion.search"}));
    for (const char* off : {"Roo Agent", "Figma Sync", "Linear Tracker"}) {
        auto& card = launch.card(QString::fromLatin1(off));
        EXPECT_FALSE(card.isOn()) << off;
        EXPECT_LT(card.contentOpacity(), 1.0) << off << " fades";
        EXPECT_TRUE(card.isGreyed()) << off;
    }
    EXPECT_EQ(launch.card(QStringLiteral("Figma Sync")).toggle()->accessibleName(), "Figma Sync enabled");
    launch.settings.sync();
    EXPECT_TRUE(launch.settings.allKeys().isEmpty()) << "creating cards stores nothing";
}

TEST_F(IntegrationsPage, SwitchesStoreRegisterAndSurviveARelaunch) {
    const EcosystemPlugin& figma = plugin(QStringLiteral("Figma Sync"));
    const EcosystemPlugin& github = plugin(QStringLiteral("GitHub Connector"));
    EXPECT_EQ(figma.settingsKey(), QStringLiteral("vivirov.plugin.") + figma.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(figma.idText().size(), 36u);
    {
        Launch launch(file());
        launch.card(QStringLiteral("Figma Sync")).toggle()->click();
        EXPECT_EQ(launch.settings.value(figma.settingsKey()).toBool(), true);
        EXPECT_TRUE(launch.registry.pluginEnabled(figma.idText()));
        const auto schema = launch.registry.schema();
        auto found = std::find_if(schema.begin(), schema.end(), [](auto& s) { return s.name == "figma.get_tokens"; });
        ASSERT_NE(found, schema.end());
        EXPECT_EQ(found->parameters, (std::vector<ToolSchema::Parameter>{{"fileKey", "The Figma file key.", true}}));
        // A plugin's tool runs nowhere in the app: the registry says so, exactly.
        EXPECT_EQ(launch.registry.dispatch({"c1", "figma.get_tokens", {{"fileKey", "k"}}}),
                  "error: 'figma.get_tokens' is a plugin tool (" + figma.idText() +
                      ") with no in-process handler; route via the host MCP server.");

        launch.card(QStringLiteral("GitHub Connector")).toggle()->click();
        EXPECT_EQ(launch.settings.value(github.settingsKey()).toBool(), false);
        EXPECT_FALSE(launch.registry.pluginEnabled(github.idText()));
    }
    Launch again(file());
    EXPECT_TRUE(again.card(QStringLiteral("Figma Sync")).isOn());
    EXPECT_FALSE(again.card(QStringLiteral("GitHub Connector")).isOn());
    EXPECT_EQ(again.tools(), (std::vector<std::string>{"cline.exec", "cline.read_file", "figma.get_tokens",
                                                       "notion.search"}));
}

TEST_F(IntegrationsPage, AStoredValueThatIsNoBoolIsIgnoredThenOverwritten) {
    const EcosystemPlugin& notion = plugin(QStringLiteral("Notion Vault"));
    {
        QSettings seed(QString::fromStdString(file()), QSettings::IniFormat);
        seed.setValue(notion.settingsKey(), QStringLiteral("maybe"));
    }
    Launch launch(file());
    auto& card = launch.card(QStringLiteral("Notion Vault"));
    EXPECT_TRUE(card.isOn()); // its default
    EXPECT_FALSE(card.isGreyed());
    EXPECT_TRUE(launch.registry.pluginEnabled(notion.idText()));
    card.toggle()->click();
    EXPECT_EQ(launch.settings.value(notion.settingsKey()).toString(), QStringLiteral("false"));
    EXPECT_FALSE(launch.registry.pluginEnabled(notion.idText()));
}

} // namespace
} // namespace vivirov
