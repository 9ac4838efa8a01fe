/*
 * Builds the modal Settings & Vault dialog from a header with a close button, a rail of checkable
 * buttons and a stack of pages, one per tab. A rail click, a download started in Browse and the
 * vault's link to providers all go through setTab. setTab checks only the matching button and
 * shows the page recorded in pageIndex_. The Downloading row's badge follows the download
 * manager's statesChanged signal. Every way of closing ends in done, which runs the close callback
 * and emits closed a single time.
 */
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Views/Settings/APIVaultView.h"
#include "VivirovVizivurad/Views/Settings/BrowseTab.h"
#include "VivirovVizivurad/Views/Settings/CommandNetworkCard.h"
#include "VivirovVizivurad/Core/Models/DownloadPresentation.h"
#include "VivirovVizivurad/Views/Settings/DownloadingTab.h"
#include "VivirovVizivurad/Views/Settings/InstalledModelsTab.h"
#include "VivirovVizivurad/Views/Settings/ProvidersTab.h"
#include "VivirovVizivurad/Views/Settings/SamplerSettingsView.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

namespace vivirov {

namespace {

// A rail row: icon, label and (for Downloading) a count badge, on a cyan
// wash while selected.
class RailButton : public QAbstractButton {
public:
    // The text comes from rawValue, so rail labels and settingsVaultTabFromRaw agree. The icon and
    // label sit in a row layout owned by the button itself.
    RailButton(SettingsVaultTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
        setCheckable(true);
        setText(rawValue(tab));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        icon_ = new QLabel(this);
        icon_->setFixedWidth(18);
        row->addWidget(icon_);
        label_ = new QLabel(text(), this);
        // Room for the label in its selected (heavier) weight, so that
        // selecting a row never cuts it.
        label_->setMinimumWidth(QFontMetrics(systemFont(12.5, QFont::DemiBold)).horizontalAdvance(text()) + 1);
        row->addWidget(label_);
        row->addStretch();
        // The child labels let clicks pass through, so a press anywhere on the row reaches the
        // button.
        for (QLabel* part : {icon_, label_}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Every check or uncheck, including those made by setTab, redraws the icon and label in
        // the new state.
        connect(this, &QAbstractButton::toggled, this, [this] { restyle(); });
        restyle();
    }
    // The row layout; buildRail uses it to append the badge after the stretch.
    QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }
    QLabel* label() const { return label_; }
    // Sized by its layout: the margins, the icon, the label's minimum width and any badge.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // Only the selected row gets the rounded cyan wash; unselected rows paint nothing of their
        // own.
        if (!isChecked()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ViewPaint::rounded(rect(), 8), ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.12));
    }

private:
    void restyle() {
        const bool selected = isChecked();
        // A selected row uses the theme cyan for both icon and text; other rows use ViewPaint's
        // primary ink with 0.82.
        const QColor ink = selected ? ThemeSnapshot::palette.cyan : ViewPaint::primary(this, 0.82);
        icon_->setPixmap(Symbols::pixmap(railSymbol(tab_), 12, ink, devicePixelRatioF()));
        label_->setFont(systemFont(12.5, selected ? QFont::DemiBold : QFont::Normal));
        ViewPaint::setForeground(label_, ink);
        // Repaints, so paintEvent adds or drops the wash to match the new state.
        update();
    }

    SettingsVaultTab tab_;
    QLabel* icon_;
    QLabel* label_;
};

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    // A plain line whose colour comes from the style sheet: white at alpha 15 of 255.
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,15);"));
    return line;
}

// Wraps a page's content in a scroll area. The content is reparented into an inner page with
// 24-point margins and a stretch below it, so short content sits at the top.
QScrollArea* scrolling(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // The inner page follows the viewport's width, and with the horizontal bar off, content can
    // only grow downwards.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    content->setParent(page);
    column->addWidget(content);
    column->addStretch();
    scroll->setWidget(page);
    return scroll;
}

} // namespace

// onClose is moved into the dialog and run later by done. The view model and the download manager
// are borrowed; the manager is kept as models_ for the badge and the rescan.
SettingsVaultView::SettingsVaultView(QuintoraViewModel& vm, ModelDownloadManager& models, std::function<void()> onClose,
                                     QWidget* parent)
    : QDialog(parent), models_(models), onClose_(std::move(onClose)) {
    setWindowTitle(tr("Settings & Vault"));
    setWindowModality(Qt::WindowModal);
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(buildHeader());
    body->addWidget(divider(Qt::Horizontal, this));
    auto* split = new QHBoxLayout;
    split->setSpacing(0);
    // The rail is built before the size is set, because its fixed width, grown for larger text,
    // feeds the dialog's width.
    QWidget* rail = buildRail();
    split->addWidget(rail);
    // Opens at its usual size and grows with the window (maximised too); the
    // usual size is the least its rail and pages are laid out for, widened by
    // as much as larger text widened the rail.
    const int width = kWidth + rail->minimumWidth() - kRailWidth;
    // Example: a rail fixed at 200 gives 780 + 200 − 184 = 796 wide by 560 high.
    setMinimumSize(width, kHeight);
    resize(width, kHeight);
    split->addWidget(divider(Qt::Vertical, this));
    pages_ = new QStackedWidget(this);
    // All six pages are created up front and kept for the dialog's life, so switching tabs never
    // rebuilds one.
    installed_ = new InstalledModelsTab(vm, models, this);
    browse_ = new BrowseTab(models, this);
    downloading_ = new DownloadingTab(models, this);
    providers_ = makeProvidersTab(vm, this);
    sampler_ = new SamplerSettingsView(vm.router(), this);
    // The vault's callback jumps straight to the Providers tab through setTab.
    vault_ = new APIVaultView([this] { setTab(Tab::providers); }, this);
    // The network card is parented to the vault page and handed to its addSection, so it lives
    // inside the vault's scrolling page.
    networkCard_ = new CommandNetworkCard(vm.toolExecutor().sandbox(), vault_);
    vault_->addSection(networkCard_);
    // Maps each tab to its page, so the loop below can add them in rail order and record each
    // stack index.
    const std::map<Tab, QWidget*> contents = {{Tab::installed, installed_}, {Tab::browse, browse_},
                                              {Tab::downloading, downloading_}, {Tab::providers, providers_},
                                              {Tab::sampler, sampler_}, {Tab::apiVault, vault_}};
    // The providers page scrolls itself: wrapped again it would show two
    // scroll bars and let its add form widen the page.
    for (Tab tab : allSettingsVaultTabs)
        pageIndex_[tab] = pages_->addWidget(tab == Tab::providers ? contents.at(tab) : scrolling(contents.at(tab), pages_));
    // The page stack takes all the width the rail leaves, with stretch 1.
    split->addWidget(pages_, 1);
    body->addLayout(split, 1);

    // Starting a download from Browse switches to Downloading to show its progress.
    connect(browse_, &BrowseTab::downloadStarted, this, [this] { setTab(Tab::downloading); });
    // Any change in download states recounts the badge.
    connect(&models_, &ModelDownloadManager::statesChanged, this, &SettingsVaultView::syncBadge);
    // Needed even though tab_ already starts as installed. This call is what checks the Installed
    // button and shows its page.
    setTab(Tab::installed);
    // Sets the badge's count and visibility before the dialog is first shown.
    syncBadge();
    // What is on disk now, not what was there when the manager last looked.
    models_.refreshLocal();
}

QWidget* SettingsVaultView::buildHeader() {
    // Icon and title on the left, a stretch, then the close button at the right end.
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(16);
    row->addWidget(symbolLabel(QStringLiteral("slider.horizontal.3"), 14, ThemeSnapshot::palette.cyan, header));
    auto* title = new QLabel(tr("Settings & Vault"), header);
    title->setFont(ThemeSnapshot::ui(17, QFont::DemiBold, FontDesign::rounded));
    row->addWidget(title);
    row->addStretch();
    auto* close = new QToolButton(header);
    close->setAutoRaise(true);
    close->setFixedSize(24, 24);
    close->setIcon(Symbols::icon(QStringLiteral("xmark"), ViewPaint::secondary(this), 12));
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    // Closing goes through reject, so it ends in done like any other close.
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    // Kept for closeButton.
    close_ = close;
    row->addWidget(close);
    return header;
}

QWidget* SettingsVaultView::buildRail() {
    auto* rail = new QWidget(this);
    auto* column = new QVBoxLayout(rail);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    for (Tab tab : allSettingsVaultTabs) {
        auto* button = new RailButton(tab, rail);
        // A click on the already checked row would uncheck it. setTab checks it again, so exactly
        // one row always stays selected.
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setTab(tab); });
        rail_[tab] = button;
        column->addWidget(button);
        // Only the Downloading row carries the badge.
        if (tab != Tab::downloading) continue;
        badge_ = fixedLabel({}, 10, QFont::Bold, button);
        badge_->setFont(systemFont(10, QFont::Bold, FontDesign::rounded));
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge_->setContentsMargins(6, 1, 6, 1);
        const QColor cyan = ThemeSnapshot::palette.cyan;
        // The background is cyan at 0.2, written as #AARRGGBB so the style sheet keeps the alpha;
        // the text is opaque cyan.
        badge_->setStyleSheet(QStringLiteral("QLabel { border-radius: 7px; background: %1; color: %2; }")
                                  .arg(ViewPaint::withAlpha(cyan, 0.2).name(QColor::HexArgb), cyan.name()));
        // Added after the row's stretch, so the badge sits at the button's right edge.
        button->row()->addWidget(badge_);
    }
    column->addStretch();
    // As wide as its widest label needs at the current text size.
    int widest = 0;
    for (auto [tab, button] : rail_)
        widest = std::max(widest, static_cast<RailButton*>(button)->label()->minimumWidth() + 12 + 18 + 8 + 12);
    // Each button's width is its label's minimum plus RailButton's 12-point margins, 18-point icon
    // and 8-point spacing, that is 50. The rail adds 16-point margins on each side and never goes
    // below kRailWidth. A label needing 100 gives 150 + 32 = 182, so 184 is kept; a label needing
    // 140 gives 222.
    rail->setFixedWidth(std::max(kRailWidth, widest + 16 + 16));
    return rail;
}

void SettingsVaultView::setTab(Tab tab) {
    tab_ = tab;
    // The buttons are in no exclusive group, so each one is set explicitly. Unchecking the old row
    // also fires its toggled restyle.
    for (auto& [each, button] : rail_) button->setChecked(each == tab);
    // at() throws for a tab with no page; the constructor adds all six.
    pages_->setCurrentIndex(pageIndex_.at(tab));
}

// isHidden reflects the explicit hide from syncBadge, so this answers correctly even before the
// dialog is shown.
QString SettingsVaultView::badgeText() const { return badge_->isHidden() ? QString() : badge_->text(); }

void SettingsVaultView::syncBadge() {
    const size_t running = DownloadPresentation::activeCount(models_.states());
    badge_->setText(tr("%1").arg(qlonglong(running)));
    // A count of zero hides the badge instead of showing 0.
    badge_->setVisible(running > 0);
}

void SettingsVaultView::done(int result) {
    // The base call closes the dialog first. The flag then lets onClose_ and closed run once, even
    // if done is reached again.
    QDialog::done(result);
    if (closing_) return;
    closing_ = true;
    // An empty callback is skipped.
    if (onClose_) onClose_();
    emit closed();
}

void SettingsVaultView::paintEvent(QPaintEvent*) {
    // The sidebar material behind the whole sheet.
    QPainter painter(this);
    painter.fillRect(rect(), ViewPaint::regularMaterial(this));
}

} // namespace vivirov
