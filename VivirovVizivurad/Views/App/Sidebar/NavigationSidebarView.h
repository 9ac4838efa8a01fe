#pragma once
#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

#include "VivirovVizivurad/Core/Navigation/AppRoute.h"
#include "VivirovVizivurad/Views/Graph/GraphWindow.h"

class QDialog;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vivirov {

class BrandMark;
class SidebarModel;
class SessionListView;
class SidebarRow;
class SearchResultsView;

// The upper part of the left column: brand header, the chat search, New
// Chat, one row per route, the recent sessions, the Knowledge Graph,
// Settings & Vault and Appearance buttons. While the search holds text its
// results stand right under the field, in place of New Chat, the routes and
// the recent sessions. It reads the router
// and the controller on every change and acts only through SidebarModel.
class NavigationSidebarView : public QWidget {
    Q_OBJECT
public:
    explicit NavigationSidebarView(SidebarModel& model, QWidget* parent = nullptr);

    SidebarRow* newChatRow() const { return newChat_; }
    SidebarRow* routeRow(AppRoute route) const { return routeRows_.at(route); }
    // The width at which every route and action row shows its whole text at
    // the current text size.
    int wholeTextWidth() const;
    // The session rows made so far (those scrolled into view), in list order.
    std::vector<SidebarRow*> sessionRows() const;
    SessionListView* sessionList() const { return sessionList_; }
    // The search over every chat (Ctrl+K) and its results, shown in place of
    // the recent sessions while the field holds text.
    QLineEdit* searchField() const { return searchField_; }
    SearchResultsView* searchResults() const { return results_; }
    SidebarRow* appearanceRow() const { return appearance_; }
    QLabel* recentHeader() const { return recent_; }
    BrandMark* mark() const { return mark_; }
    static inline const QString kAppearanceSheetName = QStringLiteral("appearance-sheet");
    // The open appearance sheet of this window, if any.
    QDialog* appearanceSheet() const;
    bool showsAppearance() const { return appearanceSheet() != nullptr; }
    SidebarRow* knowledgeGraphRow() const { return knowledgeGraph_; }
    SidebarRow* settingsRow() const { return settings_; }
    // The graph window once opened (it stays for the window's life).
    GraphWindow* graphWindow() const { return graphWindow_; }
    // Where "Open Vault…" asks for a folder (the desktop's dialog by default).
    void setVaultChooser(GraphWindow::FolderChooser chooser) { vaultChooser_ = std::move(chooser); }

    // Wires a controller that arrived after the sidebar was built.
    void controllerAttached();

private:
    void restyle();
    void rebuildSessions();
    void searchTextChanged(const QString& text);
    void showResults();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void openAppearance();
    void openKnowledgeGraph();

    SidebarModel& model_;
    BrandMark* mark_;
    SidebarRow* newChat_;
    std::map<AppRoute, SidebarRow*> routeRows_;
    QLabel* recent_;
    SessionListView* sessionList_;
    QLineEdit* searchField_;
    SearchResultsView* results_;
    SidebarRow* appearance_;
    SidebarRow* knowledgeGraph_;
    SidebarRow* settings_;
    QWidget* newChatBox_;
    QWidget* routes_;
    QPointer<GraphWindow> graphWindow_;
    GraphWindow::FolderChooser vaultChooser_ = GraphWindow::dialogChooser();
};

} // namespace vivirov
