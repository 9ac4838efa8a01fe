#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "VivirovKit/Watch/KqueueFileWatcher.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"

class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;

namespace vivirov {

class BrowserRequestGuard;

// The agent's in-app browser: one off-screen web page that opens web
// addresses and local files, reloads a shown local file when it changes,
// and reads back the text the page shows. Every page gets the glass style
// (transparent backgrounds, light text). The properties are what a view
// showing the browser would observe.
//
// GUI thread only. The page is created on the first operation that needs it,
// in a profile of its own whose every request passes the web fetch's
// address rule.
class GlassBrowserModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString urlString READ urlStringText NOTIFY urlStringChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY canGoBackChanged)
    Q_PROPERTY(int lastMatchCount READ lastMatchCount NOTIFY lastMatchCountChanged)
    Q_PROPERTY(QString statusLine READ statusLineText NOTIFY statusLineChanged)

public:
    // Displayed before the first navigation; never loaded.
    static constexpr const char* initialURL = "https://en.wikipedia.org/wiki/Web_browser";
    static constexpr size_t extractLimit = 8000;
    // Marks the style element, so a page holds it once.
    static constexpr const char* glassElementID = "__vivirov_glass";
    static const std::string glassScript;

    explicit GlassBrowserModel(QObject* parent = nullptr);
    ~GlassBrowserModel() override;

    const std::string& urlString() const { return urlString_; }
    bool isLoading() const { return isLoading_; }
    bool canGoBack() const { return canGoBack_; }
    int lastMatchCount() const { return lastMatchCount_; }
    const std::string& statusLine() const { return statusLine_; }

    // Opens a web address or a local file ("/…", "~…", "file://…"); the text
    // reports the request, not the load. Once the page engine goes through
    // the browser's proxy, a host name is judged there (a name resolving to
    // this machine or the local network loads nothing); `refusalOf` judges
    // it beforehand for a caller that wants the refusal as the answer.
    std::string navigate(const std::string& target);
    // The refusal navigate would answer for a web address whose name
    // resolves to a local or private network address, judged with a name
    // lookup; empty when nothing refuses it (files and malformed targets
    // are left to navigate). Any thread but the GUI's, whose loop a slow
    // resolver would hold up.
    static std::string refusalOf(const std::string& target);
    std::string reloadPage();
    // Calls `done` on the GUI thread with the page's text (at most 8000
    // characters) or an error text.
    void extractText(std::function<void(std::string)> done);
    // Reloads when the page shows this file ("~", "." and ".." allowed).
    bool refreshIfShowing(const std::string& filePath);

    // The model's weak end, for the hub and callbacks on other threads.
    GuiLife<GlassBrowserModel>::Weak weakSelf() const { return life_.weak(); }

    // The page, created on first use.
    QWebEnginePage& page();

signals:
    void changed();
    void urlStringChanged();
    void isLoadingChanged();
    void canGoBackChanged();
    void lastMatchCountChanged();
    void statusLineChanged();

private:
    QString urlStringText() const { return QString::fromStdString(urlString_); }
    QString statusLineText() const { return QString::fromStdString(statusLine_); }
    void setLoading(bool loading);
    void onLoadingChanged(const QWebEngineLoadingInfo& info);

    std::string urlString_ = initialURL;
    bool isLoading_ = false;
    bool canGoBack_ = false;
    int lastMatchCount_ = 0;
    std::string statusLine_;
    // Declared in this order so the page goes before its profile, and the
    // profile before the guard it asks.
    std::unique_ptr<BrowserRequestGuard> guard_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebEnginePage> page_;
    KqueueFileWatcher watcher_;
    GuiLife<GlassBrowserModel> life_{this};
};

} // namespace vivirov
