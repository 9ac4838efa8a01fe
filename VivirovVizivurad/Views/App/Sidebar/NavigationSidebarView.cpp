/*
 * Builds the sidebar's column of widgets top to bottom in the constructor, then keeps them in step
 * with the SidebarModel. Clicks and window shortcuts go straight to the model, and the router, the
 * shared Appearance and the controller's signals all lead back to restyle, which recolours every
 * row from the current route and palette. Text typed in the search field feeds the model's
 * ChatSearchModel. While a search is active, showResults swaps the results view in for the New
 * Chat box, the route rows and the session list. The field's event filter steers arrow, Return and
 * Escape keys to the results view while focus stays in the field. The appearance sheet and the
 * graph window are opened on demand and reused while they exist.
 */
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovVizivurad/Views/App/BrandMark.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/Sidebar/SearchResultsView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SessionListView.h"
#include "VivirovVizivurad/Core/Navigation/ChatSearchModel.h"
#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/AppearanceSettingsView.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"

namespace vivirov {
namespace {

// Shorthands for the row colour helpers, so restyle reads the text colours for this widget.
QColor secondary(const QWidget* w) { return SidebarRow::secondary(w); }
QColor tertiary(const QWidget* w) { return SidebarRow::tertiary(w); }

// A horizontal rule in mid-grey at alpha 64 of 255; padded gives it its side margins.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,64)"));
    return line;
}

// The box, not inner, goes into the parent layout, so hiding the box (as showResults does with
// newChatBox_) hides the row together with its margins.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(inner);
    return box;
}

} // namespace

NavigationSidebarView::NavigationSidebarView(SidebarModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    // The width stays between 240 and 360 px whatever the window does; wholeTextWidth reports what
    // the rows would need.
    setMinimumWidth(240);
    setMaximumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Identity header.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 32, 16, 16);
    headerRow->setSpacing(12);
    // Kept so restyle can mark it active while the controller is streaming.
    mark_ = new BrandMark(false, 30, header);
    headerRow->addWidget(mark_);
    auto* title = new QLabel(QStringLiteral("Vivirov Vizivurad"), header);
    QFont titleFont = title->font();
    // Sizes follow the text scale, so at a scale of 1.25 the title is qRound(17.5) = 18 px.
    titleFont.setPixelSize(qRound(14 * ThemeSnapshot::scale));
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch();
    layout->addWidget(header);
    layout->addWidget(padded(divider(this), 16, 0, 16, 0, this));

    // Search.
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("chat-search"));
    searchField_->setPlaceholderText(SidebarModel::kSearchPlaceholder);
    searchField_->setAccessibleName(QStringLiteral("Search chats"));
    searchField_->setClearButtonEnabled(true);
    // The view filters the field's own key presses (see eventFilter), so the arrows and Return act
    // on the results while the caret stays in the field.
    searchField_->installEventFilter(this);
    connect(searchField_, &QLineEdit::textChanged, this, &NavigationSidebarView::searchTextChanged);
    // Ctrl+K anywhere in the window focuses the field and selects its text, so new typing replaces
    // the last query.
    auto* find = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        searchField_->setFocus(Qt::ShortcutFocusReason);
        searchField_->selectAll();
    });
    layout->addWidget(padded(searchField_, 16, 12, 16, 0, this));

    // New Chat.
    newChat_ = new SidebarRow({QStringLiteral("square.and.pencil"), 13, 22, 12, 9, false, true, false},
                              QStringLiteral("New Chat"), this);
    newChat_->setToolTip(SidebarModel::kNewChatHint);
    newChat_->setAccessibleName(QStringLiteral("New Chat"));
    // The click and Ctrl+N both call SidebarModel::newChat; this view holds no chat state of its
    // own.
    connect(newChat_, &SidebarRow::clicked, &model_, &SidebarModel::newChat);
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+N")), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, &model_, &SidebarModel::newChat);
    // The padded box is kept, not just the row, because showResults hides the whole box during a
    // search.
    newChatBox_ = padded(newChat_, 8, 12, 8, 0, this);
    layout->addWidget(newChatBox_);

    // Routes.
    auto* routes = new QWidget(this);
    // Kept so showResults can hide the whole group of route rows at once.
    routes_ = routes;
    auto* routesLayout = new QVBoxLayout(routes);
    routesLayout->setContentsMargins(8, 8, 8, 0);
    routesLayout->setSpacing(4);
    // One row per entry of allRoutes; routeRows_ maps each route to its row for restyle,
    // wholeTextWidth and routeRow.
    for (AppRoute route : allRoutes) {
        auto* row = new SidebarRow({SidebarModel::routeSymbol(route), 13, 22, 12, 9, true, true, false},
                                   routeTitle(route), routes);
        row->setAccessibleName(routeTitle(route));
        row->setAccessibleDescription(SidebarModel::routeHint(route));
        // The route is captured by value, so each row selects its own route.
        connect(row, &SidebarRow::clicked, &model_, [this, route] { model_.selectRoute(route); });
        routesLayout->addWidget(row);
        routeRows_[route] = row;
    }
    layout->addWidget(routes);

    // Recent sessions.
    recent_ = new QLabel(QStringLiteral("RECENT"), this);
    QFont recentFont = recent_->font();
    recentFont.setPixelSize(qRound(10 * ThemeSnapshot::scale));
    recentFont.setWeight(QFont::DemiBold);
    // A small capitalised header, 10 px at scale 1, spread by 0.6 px between letters.
    recentFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    recent_->setFont(recentFont);
    recent_->setContentsMargins(12, 16, 12, 4);
    layout->addWidget(recent_);
    sessionList_ = new SessionListView(model_, this);
    // The list scrolls: at the smallest window it yields its room to the
    // rows below it rather than push the window past its minimum height,
    // keeping the height of one row (set as it restyles).
    layout->addWidget(sessionList_, 1);
    // The results take the same stretch slot as the session list; showResults keeps exactly one of
    // the two visible.
    results_ = new SearchResultsView(this);
    results_->hide();
    // A clicked or keyboard-opened hit is handed to the model; the view does not open chats
    // itself.
    connect(results_, &SearchResultsView::opened, this, [this](const ChatSearchHit& hit) { model_.openHit(hit); });
    layout->addWidget(results_, 1);

    layout->addWidget(padded(divider(this), 16, 0, 16, 0, this));
    // Knowledge Graph.
    knowledgeGraph_ = new SidebarRow({QStringLiteral("network"), 13, 22, 12, 9, false, true, false},
                                     QStringLiteral("Knowledge Graph"), this);
    knowledgeGraph_->setToolTip(QStringLiteral("Your vault's notes as a graph"));
    knowledgeGraph_->setAccessibleName(QStringLiteral("Knowledge Graph"));
    // Unlike the other rows this one is handled here and not by the model, since the graph window
    // is placed against this window.
    connect(knowledgeGraph_, &SidebarRow::clicked, this, &NavigationSidebarView::openKnowledgeGraph);
    layout->addWidget(padded(knowledgeGraph_, 8, 8, 8, 0, this));

    // Settings & Vault: models, providers and keys.
    settings_ = new SidebarRow({QStringLiteral("gearshape.2.fill"), 13, 22, 12, 9, false, true, false},
                               QStringLiteral("Settings & Vault"), this);
    settings_->setToolTip(SidebarModel::kSettingsHint);
    settings_->setAccessibleName(QStringLiteral("Settings & Vault"));
    connect(settings_, &SidebarRow::clicked, &model_, &SidebarModel::openSettings);
    auto* settingsKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this);
    settingsKey->setContext(Qt::WindowShortcut);
    // Ctrl+, is a second way into the same SidebarModel::openSettings call as the row.
    connect(settingsKey, &QShortcut::activated, &model_, &SidebarModel::openSettings);
    layout->addWidget(padded(settings_, 8, 4, 8, 0, this));

    // Appearance.
    appearance_ = new SidebarRow({QStringLiteral("paintpalette"), 13, 22, 12, 9, false, false, true},
                                 QStringLiteral("Appearance"), this);
    appearance_->setToolTip(SidebarModel::kAppearanceHint);
    // The sheet is opened here because it is found again by name under the window (see
    // appearanceSheet).
    connect(appearance_, &SidebarRow::clicked, this, &NavigationSidebarView::openAppearance);
    layout->addWidget(padded(appearance_, 8, 8, 8, 8, this));

    // A route change or an appearance revision recolours everything through restyle.
    connect(&model_.router(), &NavigationRouter::currentRouteChanged, this, &NavigationSidebarView::restyle);
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &NavigationSidebarView::restyle);
    // Runs once now, so a controller present at construction is wired and the session list is
    // filled; it can be called again when a controller arrives later.
    controllerAttached();
}

void NavigationSidebarView::controllerAttached() {
    // Qt::UniqueConnection lets this method run more than once without connecting any signal
    // twice.
    if (QuintoraViewModel* vm = model_.controller()) {
        connect(vm, &QuintoraViewModel::sessionsChanged, this, &NavigationSidebarView::rebuildSessions,
                Qt::UniqueConnection);
        connect(vm, &QuintoraViewModel::activeSessionIDChanged, this, &NavigationSidebarView::restyle,
                Qt::UniqueConnection);
        connect(vm, &QuintoraViewModel::isStreamingChanged, this, &NavigationSidebarView::restyle,
                Qt::UniqueConnection);
    }
    if (ChatSearchModel* search = model_.search())
        connect(search, &ChatSearchModel::resultsChanged, this, &NavigationSidebarView::showResults,
                Qt::UniqueConnection);
    // Without a controller the search field, New Chat, Knowledge Graph and Settings rows are
    // disabled; the route rows and Appearance stay usable.
    searchField_->setEnabled(model_.controller() != nullptr);
    newChat_->setEnabled(model_.controller() != nullptr);
    knowledgeGraph_->setEnabled(model_.controller() != nullptr);
    settings_->setEnabled(model_.controller() != nullptr);
    // Runs whether or not a controller is present, so a missing controller still leaves an empty,
    // styled list.
    rebuildSessions();
}

void NavigationSidebarView::rebuildSessions() {
    QuintoraViewModel* vm = model_.controller();
    // With no controller the list is emptied rather than left as it was.
    sessionList_->setSessions(vm ? vm->sessions() : std::vector<ChatSessionRef>{});
    restyle();
}

void NavigationSidebarView::searchTextChanged(const QString& text) {
    ChatSearchModel* search = model_.search();
    // Without a search model the typed text is ignored.
    if (!search) return;
    search->setQuery(text);
    // Called at once, not only on resultsChanged, so the panels swap on the first keystroke,
    // before any results arrive.
    showResults();
}

void NavigationSidebarView::showResults() {
    ChatSearchModel* search = model_.search();
    // Called both on text changes and on the search model's resultsChanged; isActive alone decides
    // which panels show.
    const bool searching = search && search->isActive();
    recent_->setText(searching ? QStringLiteral("RESULTS") : QStringLiteral("RECENT"));
    // The results stand where the eye is, under the field: the rows above
    // the recent list step aside, so no route lies where a result was read.
    newChatBox_->setVisible(!searching);
    routes_->setVisible(!searching);
    sessionList_->setVisible(!searching);
    results_->setVisible(searching);
    // While the store has not answered, the last answer stays up.
    if (searching && !search->isSearching()) results_->setResults(search->results(), true);
}

bool NavigationSidebarView::eventFilter(QObject* watched, QEvent* event) {
    // The field keeps the focus; the arrows move through the results and
    // Return opens the current one, Escape empties the field.
    if (watched == searchField_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true consumes the key, so Up and Down never move the field's caret.
        switch (key->key()) {
        case Qt::Key_Down: results_->moveCurrent(1); return true;
        case Qt::Key_Up: results_->moveCurrent(-1); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: results_->openCurrent(); return true;
        case Qt::Key_Escape:
            // On an empty field Escape is passed on (return false), so it still reaches whatever
            // handles it beyond the field.
            if (searchField_->text().isEmpty()) return false;
            searchField_->clear();
            return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NavigationSidebarView::restyle() {
    // New Chat is always cyan; a route row is cyan and DemiBold only while the model reports it
    // active, otherwise secondary and Normal.
    const QColor cyan = ThemeSnapshot::palette.cyan;
    newChat_->setLook(false, cyan, cyan, QFont::DemiBold);
    for (auto [route, row] : routeRows_) {
        const bool active = model_.isActive(route);
        row->setLook(active, active ? cyan : secondary(this), active ? cyan : secondary(this),
                     active ? QFont::DemiBold : QFont::Normal);
    }
    sessionList_->restyle();
    results_->restyle();
    // The brand mark follows isStreaming only when a controller exists; otherwise it keeps its
    // last state.
    if (QuintoraViewModel* vm = model_.controller()) mark_->setActive(vm->isStreaming());
    knowledgeGraph_->setLook(false, secondary(this), secondary(this), QFont::Normal);
    settings_->setLook(false, secondary(this), secondary(this), QFont::Normal);
    appearance_->setLook(false, secondary(this), secondary(this), QFont::Normal);
    // The Appearance row shows the current cyan as its swatch, so a palette change is visible on
    // the row itself.
    appearance_->setSwatch(cyan);
    QPalette labelPalette = recent_->palette();
    // The RECENT or RESULTS header takes the tertiary colour.
    labelPalette.setColor(QPalette::WindowText, tertiary(this));
    recent_->setPalette(labelPalette);
}

int NavigationSidebarView::wholeTextWidth() const {
    // The rows sit 8 px in from each side of the sidebar.
    int widest = 0;
    // Covers the route rows and the four action rows; session rows are left out. A widest row of
    // 200 px gives 200 + 16 = 216 px.
    for (auto [route, row] : routeRows_) widest = std::max(widest, row->widthForWholeText());
    for (SidebarRow* row : {newChat_, knowledgeGraph_, settings_, appearance_})
        widest = std::max(widest, row->widthForWholeText());
    return widest + 2 * 8;
}

// Only rows built so far, since the session list builds rows as they scroll into view.
std::vector<SidebarRow*> NavigationSidebarView::sessionRows() const { return sessionList_->builtRows(); }

QDialog* NavigationSidebarView::appearanceSheet() const {
    // The sheet belongs to the window, not to this sidebar: an appearance
    // change rebuilds the sidebar while the one sheet stays open.
    return window()->findChild<QDialog*>(kAppearanceSheetName, Qt::FindDirectChildrenOnly);
}

void NavigationSidebarView::openAppearance() {
    // A second click raises the open sheet instead of making another.
    if (QDialog* open = appearanceSheet()) {
        open->raise();
        return;
    }
    // Parented to the window, so a rebuilt sidebar finds the same sheet again through
    // appearanceSheet.
    auto* sheet = new QDialog(window());
    sheet->setObjectName(kAppearanceSheetName);
    sheet->setWindowTitle(QStringLiteral("Appearance"));
    // Closing deletes the sheet, so appearanceSheet returns null afterwards and the next click
    // makes a new one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppearanceSettingsView(Appearance::shared(), [sheet] { sheet->close(); }, sheet));
    sheet->setFixedSize(AppearanceSettingsView::sheetWidth, AppearanceSettingsView::sheetHeight);
    // QDialog::open shows the sheet window-modal and returns at once.
    sheet->open();
}

namespace {
// Room for a window manager's title bar above a top-level window.
constexpr int kTitleBarAllowance = 32;
} // namespace

void NavigationSidebarView::openKnowledgeGraph() {
    QuintoraViewModel* vm = model_.controller();
    // Without a controller there is no graph to show, so the click does nothing.
    if (!vm) return;
    if (!graphWindow_) {
        graphWindow_ = new GraphWindow(vm->graph(), vm, vaultChooser_, window());
        // Closing deletes the window; graphWindow_ is a QPointer, so it then reads null and the
        // next click builds a new window.
        graphWindow_->setAttribute(Qt::WA_DeleteOnClose);
        // Over the main window and wholly on its screen, title bar included:
        // a small screen gets a smaller graph window rather than one whose
        // foot lies off the screen.
        if (QScreen* screen = window()->screen()) {
            // The top of the usable area is lowered by the title-bar allowance, so the frame stays
            // on screen as well as the contents.
            const QRect available = screen->availableGeometry().adjusted(0, kTitleBarAllowance, 0, 0);
            // With 1440x900 available at the origin the area becomes 1440x868, so a 1200x1000
            // graph window shrinks to 1200x868.
            const QSize size = graphWindow_->size().boundedTo(available.size());
            graphWindow_->resize(size);
            QRect placed(QPoint(0, 0), size);
            placed.moveCenter(window()->frameGeometry().center());
            placed.moveRight(std::min(placed.right(), available.right()));
            placed.moveBottom(std::min(placed.bottom(), available.bottom()));
            // Centred on a main window whose centre is (300, 450), that rect starts near (-300,
            // 16): left is moved to 0 and top to 32. The left and top clamps come last, so they
            // win if a clamp has to give.
            placed.moveLeft(std::max(placed.left(), available.left()));
            placed.moveTop(std::max(placed.top(), available.top()));
            graphWindow_->move(placed.topLeft());
        }
    }
    // Shown, raised and activated on every click, so a second click brings the existing window
    // forward.
    graphWindow_->show();
    graphWindow_->raise();
    graphWindow_->activateWindow();
}

} // namespace vivirov
