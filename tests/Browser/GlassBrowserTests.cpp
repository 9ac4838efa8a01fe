// The in-app browser on an off-screen Qt WebEngine page: navigation
// answers, local files and a loopback fixture page, text extraction, the
// glass style, reloads of a shown file, and the hub the host tools use.
#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "VivirovVizivurad/Core/Browser/BrowserHub.h"
#include "VivirovVizivurad/Core/Browser/BrowserRequestGuard.h"
#include "VivirovVizivurad/Core/Browser/GlassBrowserModel.h"
#include "VivirovVizivurad/Core/Browser/WebProfiles.h"
#include "VivirovVizivurad/Core/HostTools/PublicAddressCheck.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/QtHarness.h"
#include "tests/support/WebEngineApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

class Browser : public ::testing::Test {
protected:
    Browser() {
        webApp();
        env.set("HOME", home.path());
        BrowserHub::shared()->attach(model);
    }
    ~Browser() override { PublicAddressCheck::allowLoopbackPortForTesting(0); }

    std::string write(const std::string& name, const std::string& html) {
        std::ofstream(home.file(name)) << html;
        return home.file(name);
    }
    bool loaded() { return qtWaitUntil([&] { return !model.isLoading(); }, 20000); }
    // Runs a script in the page and waits for its answer.
    QVariant evaluate(const QString& script) {
        QVariant answer;
        bool done = false;
        model.page().runJavaScript(script, [&](const QVariant& v) {
            answer = v;
            done = true;
        });
        EXPECT_TRUE(qtWaitUntil([&] { return done; })) << "the page never answered " << script.toStdString();
        return answer;
    }
    // On the GUI thread the hub answers through a continuation.
    std::string bodyText() {
        std::optional<std::string> text;
        BrowserHub::shared()->extractText([&](std::string t) { text = std::move(t); });
        EXPECT_TRUE(qtWaitUntil([&] { return text.has_value(); })) << "the hub never gave the page's text";
        return text.value_or("(no answer)");
    }

    ScopedEnv env;
    TempDir home;
    GlassBrowserModel model;
};

TEST_F(Browser, NavigationAnswersTheRequestAndRefusesWhatItCannotOpen) {
    EXPECT_EQ(model.reloadPage(),
              "note: nothing is loaded yet \xE2\x80\x94 call browser_navigate with a URL or file path first");
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.navigate(" \n\t"), "error: empty navigation target");
    EXPECT_EQ(model.urlString(), GlassBrowserModel::initialURL);

    struct Case {
        std::string target, answer;
    };
    const std::string page = write("page.html", "<p>hello</p>");
    const Case cases[] = {
        {"~/missing.html", "error: no file at " + home.file("missing.html")},
        {"/nowhere/x.html", "error: no file at /nowhere/x.html"},
        {"http://exa mple.com/", "error: invalid URL 'http://exa mple.com/'"},
        {"http://localhost:1/", "error: refusing to open a local or private network address in the in-app browser: "
                                "http://localhost:1/"},
        {"http://169.254.169.254/latest", "error: refusing to open a local or private network address in the "
                                          "in-app browser: http://169.254.169.254/latest"},
        {"View-Source:http://localhost:1/", "error: refusing to open a local or private network address in the "
                                            "in-app browser: http://localhost:1/"},
        {"javascript:alert(1)", "error: the in-app browser opens only http(s) addresses and local files, not "
                                "javascript:alert(1)"},
        {"view-source:data:text/html,x", "error: the in-app browser opens only http(s) addresses and local files, "
                                         "not data:text/html,x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.navigate(c.target), c.answer);
        EXPECT_EQ(model.urlString(), GlassBrowserModel::initialURL) << c.target;
        EXPECT_FALSE(model.isLoading()) << c.target;
    }

    EXPECT_EQ(model.navigate("  example.invalid  "), "ok: navigating to https://example.invalid");
    EXPECT_EQ(model.urlString(), "https://example.invalid");
    EXPECT_TRUE(model.isLoading());
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(model.statusLine().empty()) << "the failed load says why";
    const std::string failure = model.statusLine();

    for (const std::string& target : {std::string("~/page.html"), "file://" + page, page, "FILE://" + page,
                                      "view-source:File://" + page}) {
        EXPECT_EQ(model.navigate(target), "ok: opening file " + page + " in the in-app browser");
        EXPECT_EQ(model.urlString(), "file://" + page);
        ASSERT_TRUE(loaded());
        EXPECT_EQ(bodyText(), "hello");
    }
    EXPECT_EQ(model.statusLine(), failure) << "a later success keeps the last failure";
    EXPECT_TRUE(model.reloadPage().starts_with("ok: reloaded file://"));

    // A key file is never loaded, however its address is spelled.
    std::filesystem::create_directories(home.file(".ssh"));
    const std::string key = write(".ssh/id_ed25519", "<p>PRIVATE KEY</p>");
    for (const std::string& target : {"FILE://" + key, "view-source:file://" + key}) {
        model.navigate(target);
        ASSERT_TRUE(loaded());
        EXPECT_EQ(bodyText().find("PRIVATE KEY"), std::string::npos) << target;
    }
}

TEST_F(Browser, ALoopbackFixturePageIsReadStyledOnceAndCutAt8000Characters) {
    HttpTestServer server;
    const std::string longText(10000, 'a');
    server.setHandler([&](const RecordedRequest& request) {
        if (request.path() == "/long") return ScriptedResponse::text(200, "<p>" + longText + "</p>", "text/html");
        return ScriptedResponse::text(200, "<html><head></head><body><h1>Fixture</h1></body></html>", "text/html");
    });
    EXPECT_TRUE(model.navigate(server.baseURL() + "/").starts_with("error: refusing")) << "loopback needs the allowance";
    PublicAddressCheck::allowLoopbackPortForTesting(server.port());

    EXPECT_EQ(model.navigate(server.baseURL() + "/"), "ok: navigating to " + server.baseURL() + "/");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(bodyText(), "Fixture");
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('#__vivirov_glass').length")).toInt(), 1);
    EXPECT_EQ(evaluate(QStringLiteral("getComputedStyle(document.body).color")).toString(),
              QStringLiteral("rgba(255, 255, 255, 0.86)"));

    model.navigate(server.baseURL() + "/long");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(bodyText(), std::string(8000, 'a'));
    EXPECT_TRUE(model.canGoBack());

    // A page without a body: the hub says there is nothing to read yet.
    const std::string bare = write("bare.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    model.navigate(bare);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(bodyText(), BrowserHub::noTextYet);
}

TEST_F(Browser, AShownFileReloadsWhenWrittenUntilAWebAddressReplacesIt) {
    const std::string page = write("live.html", "<p>first</p>");
    std::filesystem::create_directories(home.file("sub"));
    model.navigate(page);
    ASSERT_TRUE(loaded());
    ASSERT_EQ(bodyText(), "first");

    // The watcher alone reloads on a change made by anything else.
    std::ofstream(page) << "<p>changed</p>";
    EXPECT_TRUE(qtWaitUntil([&] { return bodyText() == "changed"; }));

    // The executor's write_file names the page through "." and "..".
    HostToolBackends backends;
    backends.browser = BrowserHub::shared();
    ToolExecutionManager executor(std::move(backends));
    const std::string roundabout = home.file("sub/../.") + "/live.html";
    // As in the app, the tool runs on a worker and waits for the GUI thread.
    auto written = std::async(std::launch::async, [&] {
        return executor.handle(R"({"tool":"write_file","args":{"path":")" + roundabout +
                               R"(","content":"<p>second</p>"}})");
    });
    ASSERT_TRUE(qtWaitUntil([&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const std::string answer = written.get();
    EXPECT_NE(answer.find("live-reloaded the in-app browser"), std::string::npos) << answer;
    EXPECT_TRUE(qtWaitUntil([&] { return bodyText() == "second"; }));

    model.navigate("example.invalid");
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(model.refreshIfShowing(page));
    std::ofstream(page) << "<p>fourth</p>";
    qtWaitUntil([] { return false; }, 500);
    EXPECT_FALSE(model.isLoading()) << "a page no longer shown is not reloaded";
}

// A memory flush clears the browser's own cache, and creates no profile
// where no page was ever made.
TEST(BrowserProfiles, TheFlushReachesTheBrowsersProfileWhileItLives) {
    webApp();
    EXPECT_TRUE(WebProfiles::live().empty());
    WebProfiles::clearHttpCaches();
    {
        GlassBrowserModel model;
        EXPECT_TRUE(WebProfiles::live().empty()) << "no page yet, no profile";
        QWebEngineProfile* own = model.page().profile();
        EXPECT_EQ(WebProfiles::live(), std::vector<QWebEngineProfile*>{own});
        WebProfiles::clearHttpCaches();
    }
    EXPECT_TRUE(WebProfiles::live().empty());
}

TEST(BrowserHubAlone, WithoutAModelEveryEntryPointSaysSo) {
    webApp();
    {
        GlassBrowserModel gone;
        BrowserHub::shared()->attach(gone);
    }
    auto& hub = *BrowserHub::shared();
    EXPECT_EQ(hub.navigate("example.invalid"), BrowserHub::noBrowserText);
    EXPECT_EQ(hub.refresh(), BrowserHub::noBrowserText);
    EXPECT_EQ(hub.extractText(), BrowserHub::noBrowserText);
    std::string continued;
    hub.extractText([&](std::string text) { continued = std::move(text); });
    EXPECT_EQ(continued, BrowserHub::noBrowserText);
    EXPECT_EQ(hub.refreshIfShowing("/tmp/x.html"), std::nullopt);
    // From another thread the answer comes the same way.
    auto fromWorker = std::async(std::launch::async, [&] { return hub.navigate("x"); });
    ASSERT_TRUE(qtWaitUntil([&] { return fromWorker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(fromWorker.get(), BrowserHub::noBrowserText);
}

// A name the hosts file maps to this machine, other than the local names
// the textual rule already refuses; none on some machines.
std::optional<std::string> hostsFileLoopbackName() {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        if (!(words >> address) || address != "127.0.0.1") continue;
        while (words >> name)
            if (!ToolExecutionManager::isBlockedHost("http://" + name + "/")) return name;
    }
    return std::nullopt;
}

// Whatever a page is made of, the browser reaches only what the web fetch
// may: a page on the allowed fixture port reaches a canary on another
// loopback port by no spelling of the address and no name that resolves
// here, as a subresource or as the page itself, nor by a redirect of either.
TEST_F(Browser, PagesReachNothingTheWebFetchMayNot) {
    HttpTestServer canary;
    canary.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(200, "reached", "text/plain"); });
    const std::string port = std::to_string(canary.port());
    std::vector<std::string> hosts = {"127.1", "0x7f000001", "2130706433", "0177.0.0.1", "0",
                                      "[0:0:0:0:0:0:0:1]", "[::ffff:7f00:1]", "127.0.0.1"};
    // Every spelling of an address is refused on the GUI thread without a
    // lookup; a name is looked up and refused by the proxy alone.
    for (const std::string& host : hosts)
        EXPECT_FALSE(BrowserRequestGuard::decideWithoutLookup(QUrl(QString::fromStdString("http://" + host + ":" + port))))
            << host;
    const auto name = hostsFileLoopbackName();
    if (name) {
        EXPECT_TRUE(BrowserRequestGuard::decideWithoutLookup(QUrl(QString::fromStdString("http://" + *name + "/"))));
        hosts.push_back(*name);
    }

    HttpTestServer site;
    std::string html = "<html><body><p>page</p><script>window.failed = 0;</script>";
    for (const std::string& host : hosts)
        html += "<img onerror='window.failed++' src='http://" + host + ":" + port + "/img'>";
    // And one on the allowed port whose answer redirects here.
    html += "<img onerror='window.failed++' src='/bounce'></body></html>";
    const std::string bounced = "http://127.0.0.1:" + port + "/bounced";
    site.setHandler([&](const RecordedRequest& request) {
        if (request.path() == "/bounce") return ScriptedResponse::text(302, "", "text/plain").header("Location", bounced);
        return ScriptedResponse::text(200, html, "text/html");
    });
    PublicAddressCheck::allowLoopbackPortForTesting(site.port());

    ASSERT_EQ(model.navigate(site.baseURL() + "/"), "ok: navigating to " + site.baseURL() + "/");
    ASSERT_TRUE(loaded());
    const int images = int(hosts.size()) + 1;
    EXPECT_TRUE(qtWaitUntil([&] { return evaluate(QStringLiteral("window.failed")).toInt() == images; }))
        << "every image fails: " << evaluate(QStringLiteral("window.failed")).toInt() << " of " << images;

    // The page itself, directly and through the redirect. Every spelling is
    // refused at once; a name by the lookup the hub makes off the GUI thread
    // before it asks the page, and by the proxy if the page is asked anyway.
    for (const std::string& host : hosts) {
        const std::string address = "http://" + host + ":" + port + "/";
        EXPECT_TRUE(GlassBrowserModel::refusalOf(address).starts_with("error: refusing")) << address;
        EXPECT_FALSE(BrowserRequestGuard::decide(QUrl(QString::fromStdString(address)))) << address;
        if (name && host == *name) {
            // Asked through the hub (as the agent's tool asks), the answer is
            // the refusal, and the page is not asked.
            const std::string shown = model.urlString();
            auto answer = std::async(std::launch::async, [&] { return BrowserHub::shared()->navigate(address); });
            ASSERT_TRUE(qtWaitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            EXPECT_TRUE(answer.get().starts_with("error: refusing")) << address;
            EXPECT_EQ(model.urlString(), shown);
            EXPECT_EQ(model.navigate(address), "ok: navigating to " + address);
            ASSERT_TRUE(loaded());
        } else {
            EXPECT_TRUE(model.navigate(address).starts_with("error: refusing")) << address;
        }
    }
    model.navigate(site.baseURL() + "/bounce");
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(qtWaitUntil([&] { return model.statusLine().find("redirected") != std::string::npos; }))
        << model.statusLine();
    EXPECT_EQ(canary.requestCount(), 0u);

    // Never sent: the metadata address and the shared range in their other
    // spellings are refused by the decision alone. Local files stay open;
    // schemes that are not the web's are not.
    for (const char* url : {"http://0xa9fea9fe/latest", "http://2852039166/", "http://[::ffff:a9fe:a9fe]/",
                            "http://100.64.0.1/", "ws://127.1:80/", "ftp://example.com/x", "http://printer.local/"}) {
        EXPECT_FALSE(BrowserRequestGuard::decide(QUrl(QString::fromLatin1(url)))) << url;
        EXPECT_FALSE(BrowserRequestGuard::decideWithoutLookup(QUrl(QString::fromLatin1(url)))) << url;
    }
    for (const char* url : {"file:///tmp/page.html", "data:text/html,hi", "about:blank"})
        EXPECT_TRUE(BrowserRequestGuard::decide(QUrl(QString::fromLatin1(url)))) << url;
}

} // namespace
} // namespace vivirov::test
