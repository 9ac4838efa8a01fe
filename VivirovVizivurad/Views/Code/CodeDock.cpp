/*
 * Builds the code screen's bottom dock: a fixed-height header row with one tab button per
 * CodeDockTab and a collapse button, then a divider and a stack holding the terminal, preview and
 * diff panes. The dock keeps no tab or collapse state of its own; clicks write to the model and
 * persist the layout, and the model's tab, collapsed and height signals call sync, which sets the
 * dock's height, picks the pane and restyles the buttons. The constructor calls sync once so the
 * first frame matches the stored layout.
 */
#include "VivirovVizivurad/Views/Code/CodeDock.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Code/CodeDiffView.h"
#include "VivirovVizivurad/Views/Code/CodePreviewView.h"
#include "VivirovVizivurad/Views/Code/CodeTerminalView.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"

namespace vivirov {

namespace {
// The terminal case breaks out to the final return, which also covers any value outside the
// switch.
QString tabSymbol(CodeDockTab tab) {
    switch (tab) {
    case CodeDockTab::preview: return QStringLiteral("eye");
    case CodeDockTab::diff: return QStringLiteral("square.split.2x1");
    case CodeDockTab::terminal: break;
    }
    return QStringLiteral("terminal");
}
} // namespace

CodeDock::CodeDock(CodeWorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("code-dock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    // The header is exactly kCollapsedHeight high, so a collapsed dock, set to that height in
    // sync, shows the header and nothing below it.
    header->setFixedHeight(kCollapsedHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(8);
    // tabs_ maps each tab in allCases to its button; tabButton uses at(), which throws for a tab
    // with no entry.
    for (CodeDockTab tab : CodeDockTabs::allCases) {
        auto* button = new QToolButton;
        button->setText(QString::fromStdString(CodeDockTabs::rawValue(tab)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(10, 10));
        button->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QToolButton::clicked, this, [this, tab] { pick(tab); });
        tabs_[tab] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
    collapse_ = new QToolButton;
    collapse_->setAutoRaise(true);
    collapse_->setFixedSize(22, 20);
    collapse_->setIconSize(QSize(10, 10));
    collapse_->setCursor(Qt::PointingHandCursor);
    // Only the model's flag flips here; the chevron and tooltip change later, in sync, through
    // dockCollapsedChanged.
    connect(collapse_, &QToolButton::clicked, this, [this] {
        model_.setDockCollapsed(!model_.dockCollapsed());
        model_.persistLayout();
    });
    row->addWidget(collapse_);
    column->addWidget(header);

    divider_ = CodeViewParts::divider();
    column->addWidget(divider_);
    panes_ = new QStackedWidget(this);
    // The body is the stack itself; sync hides it together with the divider while collapsed.
    body_ = panes_;
    terminal_ = new CodeTerminalView(model_.terminal());
    preview_ = new CodePreviewView(model_);
    diff_ = new CodeDiffView(model_);
    // The order in the stack doesn't matter, since sync picks the pane by widget rather than by
    // index.
    panes_->addWidget(terminal_);
    panes_->addWidget(preview_);
    panes_->addWidget(diff_);
    column->addWidget(body_, 1);

    connect(&model_, &CodeWorkspaceModel::dockTabChanged, this, &CodeDock::sync);
    connect(&model_, &CodeWorkspaceModel::dockCollapsedChanged, this, &CodeDock::sync);
    // While expanded, the dock's fixed height follows the model's height on every change.
    connect(&model_, &CodeWorkspaceModel::dockHeightChanged, this, &CodeDock::sync);
    sync();
}

// Choosing a tab also expands a collapsed dock, so a tab click never leaves its pane hidden.
void CodeDock::pick(CodeDockTab tab) {
    model_.setDockTab(tab);
    model_.setDockCollapsed(false);
    // Stored even when nothing changed.
    model_.persistLayout();
}

// While collapsed no tab counts as active, even though the model still holds a tab.
bool CodeDock::isTabActive(CodeDockTab tab) const { return !model_.dockCollapsed() && model_.dockTab() == tab; }

// Null while collapsed, though the stack still has a current widget.
QWidget* CodeDock::currentPane() const { return model_.dockCollapsed() ? nullptr : panes_->currentWidget(); }

void CodeDock::sync() {
    const bool collapsed = model_.dockCollapsed();
    // The model's height is a double and is rounded here; e.g. 312.6 becomes 313.
    setFixedHeight(collapsed ? kCollapsedHeight : qRound(model_.dockHeight()));
    divider_->setVisible(!collapsed);
    body_->setVisible(!collapsed);
    // Any tab other than preview and diff shows the terminal.
    QWidget* pane = model_.dockTab() == CodeDockTab::preview ? static_cast<QWidget*>(preview_)
                    : model_.dockTab() == CodeDockTab::diff  ? static_cast<QWidget*>(diff_)
                                                             : static_cast<QWidget*>(terminal_);
    panes_->setCurrentWidget(pane);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    QColor band = cyan;
    // The active tab gets cyan text and icon on a 12% cyan band; idle tabs use the secondary
    // colour on a transparent background.
    band.setAlphaF(0.12f);
    const QColor idle = CodeViewParts::secondary(this);
    for (auto& [tab, button] : tabs_) {
        const bool active = isTabActive(tab);
        button->setIcon(Symbols::icon(tabSymbol(tab), active ? cyan : idle, 10));
        button->setStyleSheet(
            QStringLiteral("QToolButton{color:%1;background:%2;border:none;border-radius:8px;padding:4px 8px;}")
                .arg((active ? cyan : idle).name(QColor::HexArgb),
                     active ? band.name(QColor::HexArgb) : QStringLiteral("transparent")));
    }
    // The chevron points up while collapsed and down while expanded; the accessible name copies
    // the tooltip just set.
    collapse_->setIcon(Symbols::icon(collapsed ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), idle, 10));
    collapse_->setToolTip(collapsed ? QStringLiteral("Expand dock") : QStringLiteral("Collapse dock"));
    collapse_->setAccessibleName(collapse_->toolTip());
}

void CodeDock::paintEvent(QPaintEvent*) {
    // Fills the whole dock with the sidebar glass fill before the children paint.
    QPainter(this).fillRect(rect(), GlassPanel::fill(GlassPanel::Material::sidebar, palette()));
}

} // namespace vivirov
