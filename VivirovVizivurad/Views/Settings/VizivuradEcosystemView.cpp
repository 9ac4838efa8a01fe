#include "VivirovVizivurad/Views/Settings/VizivuradEcosystemView.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Providers/EcosystemPlugin.h"
#include "VivirovVizivurad/Views/Settings/PluginCardView.h"

namespace vivirov {

namespace {
constexpr int kMinCard = 280, kMaxCard = 340, kGap = 24, kInset = 32;
}

VizivuradEcosystemView::VizivuradEcosystemView(ToolRegistry& registry, QSettings& settings, QWidget* parent)
    : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(this);
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* hero = new QVBoxLayout;
    hero->setContentsMargins(kInset, kInset, kInset, kInset);
    hero->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Nexus & Integrations"), page);
    title->setFont(systemFont(32, QFont::Bold, FontDesign::rounded));
    hero->addWidget(title);
    auto* subtitle =
        new QLabel(QStringLiteral("Manage Agentic Swarms and Model Context Protocol (MCP) Plugins."), page);
    subtitle->setFont(systemFont(15));
    ViewPaint::setForeground(subtitle, ViewPaint::secondary(page));
    hero->addWidget(subtitle);
    column->addLayout(hero);
    auto* gridBox = new QWidget(page);
    grid_ = new QGridLayout(gridBox);
    grid_->setContentsMargins(kInset, 0, kInset, kInset);
    grid_->setHorizontalSpacing(kGap);
    grid_->setVerticalSpacing(kGap);
    column->addWidget(gridBox);
    column->addStretch();
    for (const EcosystemPlugin& plugin : EcosystemPlugin::fleet()) {
        auto* card = new PluginCardView(plugin, registry, settings, gridBox);
        cards_.push_back(card);
    }
    setWidget(page);
    placeCards();
}

void VizivuradEcosystemView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeCards();
}

void VizivuradEcosystemView::placeCards() {
    // As many columns of at least the minimum card width as the page holds,
    // sharing its width alike up to the widest card: every card fills a cell
    // of the one width, so the columns line up row after row.
    const int usable = viewport()->width() - 2 * kInset;
    const int columns = std::max(1, (usable + kGap) / (kMinCard + kGap));
    const int cell = std::clamp((usable - (columns - 1) * kGap) / columns, kMinCard, kMaxCard);
    for (PluginCardView* card : cards_) card->setFixedWidth(cell);
    if (columns == columns_) return;
    columns_ = columns;
    for (PluginCardView* card : cards_) grid_->removeWidget(card);
    for (size_t i = 0; i < cards_.size(); ++i)
        grid_->addWidget(cards_[i], int(i) / columns, int(i) % columns, Qt::AlignTop);
    // The room right of the last column stays empty; a column that held it
    // before now holds cards and takes no more than its cell.
    for (int c = 0; c <= int(cards_.size()); ++c) grid_->setColumnStretch(c, c == columns ? 1 : 0);
}

} // namespace vivirov
