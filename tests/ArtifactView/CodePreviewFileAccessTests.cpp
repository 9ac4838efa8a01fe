// Pages shown in the app run scripts from chats and from opened folders, so
// they must not be able to read the user's files.
#include <gtest/gtest.h>

#include <QSettings>
#include <QWebEnginePage>

#include <filesystem>
#include <fstream>

#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactWebView.h"
#include "VivirovVizivurad/Views/Code/CodePreviewView.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

QString evaluate(QWebEnginePage* page, const QString& script) {
    QString result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value.toString();
        done = true;
    });
    EXPECT_TRUE(qtWaitUntil([&] { return done; }, 30000)) << "the page never answered the script";
    return result;
}

TEST(CodePreviewFileAccess, APreviewedPageCannotReadFilesUnderHome) {
    webApp();
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path());
    std::ofstream(home.file("secret.txt")) << "TOP-SECRET";
    std::ofstream(home.file("leak.js")) << "window.leaked = 'script ran';";
    const std::string folder = home.file("project");
    std::filesystem::create_directories(folder);
    const std::string secret = "file://" + home.file("secret.txt");
    std::ofstream(folder + "/index.html")
        << "<html><body><div id='out'>pending</div><script>\n"
           "function show(t){document.getElementById('out').textContent=t;}\n"
           "fetch('" << secret << "').then(function(r){return r.text();})"
           ".then(function(t){show('fetch:'+t);},function(){show('fetch refused');});\n"
           "try{var x=new XMLHttpRequest();x.open('GET','" << secret << "',false);x.send();"
           "window.xhr='xhr:'+x.responseText;}catch(e){window.xhr='xhr refused';}\n"
           "</script><script src='file://" << home.file("leak.js") << "'></script>"
           "<iframe id='frame' src='" << secret << "'></iframe></body></html>";

    QSettings settings(QString::fromStdString(home.file("settings.ini")), QSettings::IniFormat);
    CodeWorkspaceModel model(settings, [] { return std::nullopt; },
                             [](const QString&) { return CodeWorkspaceModel::DiscardAnswer::cancel; });
    CodePreviewView preview(model);
    preview.resize(600, 400);
    preview.show();
    model.openRecentRoot(folder);
    model.openRecentFile(folder + "/index.html");
    ASSERT_TRUE(qtWaitUntil([&] {
        model.bgQueue().sync([] {});
        return preview.artifactView() != nullptr;
    }));
    ASSERT_EQ(preview.mode(), CodePreviewView::Mode::artifact);
    QWebEnginePage* page = preview.artifactView()->webView()->page();
    ASSERT_TRUE(qtWaitUntil(
        [&] { return evaluate(page, "document.getElementById('out') ? document.getElementById('out').textContent : ''") != "" &&
                     evaluate(page, "document.getElementById('out').textContent") != "pending"; },
        60000));
    EXPECT_EQ(evaluate(page, "document.getElementById('out').textContent"), "fetch refused");
    EXPECT_FALSE(evaluate(page, "String(window.xhr)").contains("TOP-SECRET"));
    EXPECT_EQ(evaluate(page, "String(window.leaked)"), "undefined");
    EXPECT_EQ(evaluate(page, "(function(){try{var d=document.getElementById('frame').contentDocument;"
                             "return d&&d.body?d.body.innerText:'';}catch(e){return '';}})()"),
              "");
}


TEST(CodePreviewFileAccess, AReactArtifactReadsOnlyItsOwnFolder) {
    // React pages may load local files (their runtimes sit beside them), so
    // only the view's own folder is served to them.
    webApp();
    TempDir home;
    std::ofstream(home.file("secret.txt")) << "TOP-SECRET";
    const std::string secret = "file://" + home.file("secret.txt");
    Artifact artifact;
    artifact.kind = ArtifactKind::react;
    artifact.title = "Probe";
    artifact.content = "export default function App() {\n"
                       "  const [text, setText] = React.useState('pending');\n"
                       "  React.useEffect(() => { fetch('" + secret + "').then(r => r.text())"
                       ".then(t => setText('fetch:' + t), () => setText('fetch refused')); }, []);\n"
                       "  return <div id='out'>{text}</div>;\n"
                       "}\n";
    ArtifactWebView view(nullptr, QString::fromStdString(home.file("artifacts")));
    view.resize(480, 320);
    view.show();
    view.setArtifact(artifact);
    const QString out = "document.getElementById('out') ? document.getElementById('out').textContent : ''";
    ASSERT_TRUE(qtWaitUntil(
        [&] {
            const QString text = evaluate(view.page(), out);
            return !text.isEmpty() && text != "pending";
        },
        60000));
    EXPECT_EQ(evaluate(view.page(), out), "fetch refused");
}

} // namespace
} // namespace vivirov::test
