/*
 * Checks the small pieces the shell starts from: route titles and how they parse, the router's
 * change signal, the launch switch read from the environment, resident memory read from statm
 * text, the bootstrap skip line, and the JSON form of the panel layout. Each test builds its own
 * input directly. Only the router test starts a Qt application, which its signal spy runs on.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "VivirovVizivurad/Core/Navigation/AppRoute.h"
#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Core/Navigation/PanelConfigurationJson.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "tests/support/QtHarness.h"

namespace vivirov {
namespace {

TEST(Routes, TitlesAreTheTextFormAndOnlyExactTitlesParse) {
    // There are exactly four routes, with chat first and nexus last. Each title must parse back to
    // its own route.
    ASSERT_EQ(allRoutes.size(), 4u);
    EXPECT_EQ(allRoutes.front(), AppRoute::chat);
    EXPECT_EQ(allRoutes.back(), AppRoute::nexus);
    for (AppRoute route : allRoutes) EXPECT_EQ(routeFromTitle(routeTitle(route)), route);
    EXPECT_EQ(routeFromTitle(QStringLiteral("Vivirov Code")), AppRoute::code);
    // Parsing needs the exact title. A lower-case form, a trailing space, an empty string and an
    // HTML-escaped ampersand all give nullopt.
    for (const char* text : {"code", "vivirov code", "Vivirov Code ", "", "Nexus &amp; Integrations"})
        EXPECT_EQ(routeFromTitle(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(Routes, RouterStartsOnChatAndAnnouncesOnlyRealChanges) {
    test::qtApp();
    NavigationRouter router;
    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
    // Setting the route it already has emits nothing. A real change emits once, with the old route
    // as the first argument and the new route as the second.
    QSignalSpy spy(&router, &NavigationRouter::currentRouteChanged);
    router.setCurrentRoute(AppRoute::chat);
    EXPECT_EQ(spy.count(), 0);
    router.setCurrentRoute(AppRoute::code);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<AppRoute>(), AppRoute::chat);
    EXPECT_EQ(spy[0][1].value<AppRoute>(), AppRoute::code);
}

TEST(Launch, OnlyTheExactTextOneSelectsTheConsoleRoot) {
    struct Case {
        const char* console;
        const char* proof;
        bool expected;
    } cases[] = {{"1", nullptr, true},  {nullptr, "1", true},  {"true", nullptr, false}, {"01", nullptr, false},
                 {"yes", nullptr, false}, {" 1", nullptr, false}, {"", "", false},        {nullptr, nullptr, false},
                 {"0", "1", true}};
    for (const Case& c : cases) {
        QProcessEnvironment env;
        if (c.console) env.insert(QStringLiteral("VIVIROV_RUZORAVIR"), QString::fromUtf8(c.console));
        if (c.proof) env.insert(QStringLiteral("VIVIROV_RUZORAVIR_PROOF"), QString::fromUtf8(c.proof));
        EXPECT_EQ(LaunchSteps::isConsoleRoot(env), c.expected)
            << (c.console ? c.console : "-") << " / " << (c.proof ? c.proof : "-");
    }
}

TEST(Launch, ResidentMemoryIsDecimalMegabytesFromStatm) {
    // megabytes divides by one million rather than 1,048,576, so 1,500,000,000 bytes gives exactly
    // 1500.0.
    EXPECT_EQ(LaunchSteps::megabytes(1'500'000'000), 1500.0);
    // residentBytes multiplies the second statm field, which counts pages, by the page size:
    // 366211 × 4096. Empty text gives nullopt, and so does "12 pages", whose second field is not a
    // number.
    EXPECT_EQ(LaunchSteps::residentBytes("91234 366211 1200 10 0 5000 0\n", 4096), 366211ull * 4096);
    EXPECT_EQ(LaunchSteps::residentBytes("", 4096), std::nullopt);
    EXPECT_EQ(LaunchSteps::residentBytes("12 pages", 4096), std::nullopt);
    // This sample reads the memory of the running test process itself, so a real figure has to be
    // above 1 MB.
    EXPECT_GT(LaunchSteps::sampleResidentMegabytes(), 1.0); // this test process
}

// The provider name passed in is placed into the fixed line, which ends with a newline.
TEST(Launch, SkipLineNamesTheStoredProvider) {
    EXPECT_EQ(LaunchSteps::bootstrapSkipLine("anthropic"),
              "[vizivurad-engine] bootstrap SKIPPED \xE2\x80\x94 anthropic answers chats, so the in-process engine "
              "is not loaded\n");
}

TEST(PanelConfigurationJson, RoundTripsAndNeedsEverySixKeys) {
    PanelConfiguration config;
    config.leftSidebarWidth = 250.5;
    config.bottomPanelCollapsed = false;
    // A configuration with values other than the defaults survives encoding and decoding
    // unchanged.
    EXPECT_EQ(decodePanelConfiguration(encodePanelConfiguration(config)), config);

    const char* keys[] = {"leftSidebarWidth",     "rightInspectorWidth",     "bottomTerminalHeight",
                          "leftSidebarCollapsed", "rightInspectorCollapsed", "bottomPanelCollapsed"};
    const QByteArray full = encodePanelConfiguration(PanelConfiguration{});
    // Each of the six keys is removed in turn from a fresh copy of the full object, and a missing
    // key makes the whole decode fail.
    for (const char* key : keys) {
        QJsonObject object = QJsonDocument::fromJson(full).object();
        object.remove(QLatin1String(key));
        EXPECT_EQ(decodePanelConfiguration(QJsonDocument(object).toJson()), std::nullopt) << key;
    }
    QJsonObject extra = QJsonDocument::fromJson(full).object();
    extra.insert(QStringLiteral("theme"), QStringLiteral("midnight"));
    // An unknown key is ignored, so the extra "theme" still decodes to the defaults. A number
    // stored as a string makes the decode fail.
    EXPECT_EQ(decodePanelConfiguration(QJsonDocument(extra).toJson()), PanelConfiguration{});
    EXPECT_EQ(decodePanelConfiguration(R"({"leftSidebarWidth":"240"})"), std::nullopt);
}

} // namespace
} // namespace vivirov
