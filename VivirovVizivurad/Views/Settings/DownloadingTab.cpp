/*
 * Keeps a grid of download cards matching the running downloads of the model manager. The
 * constructor connects statesChanged to sync, which hands the manager's states to present. When
 * the running ids are the ones already shown, present updates those cards in place; otherwise it
 * keeps the surviving cards, makes new ones, deletes those whose downloads stopped, and re-places
 * all of them two per row in id order. The empty hint and the grid are shown alternately.
 */
#include "VivirovVizivurad/Views/Settings/DownloadingTab.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Core/Models/DownloadPresentation.h"
#include "VivirovVizivurad/Views/Settings/DownloadRingCard.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

namespace vivirov {

DownloadingTab::DownloadingTab(ModelDownloadManager& models, QWidget* parent) : QWidget(parent), models_(models) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new SectionHeader(QStringLiteral("Active Downloads"), QStringLiteral("arrow.down.circle"),
                                        std::nullopt, this));
    empty_ = emptyHint(QStringLiteral("Nothing downloading. Start one from the Browse tab."), this);
    column->addWidget(empty_);
    grid_ = new QWidget(this);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setHorizontalSpacing(16);
    gridLayout_->setVerticalSpacing(16);
    gridLayout_->setColumnStretch(0, 1);
    gridLayout_->setColumnStretch(1, 1);
    column->addWidget(grid_);
    // Hidden until present finds a running download.
    grid_->hide();
    column->addStretch();
    connect(&models_, &ModelDownloadManager::statesChanged, this, &DownloadingTab::sync);
    // The first call shows downloads that were already running when the tab was built.
    sync();
}

// cards_ is a std::map, so this order is id order, the same order present uses for the grid.
std::vector<DownloadRingCard*> DownloadingTab::cards() const {
    std::vector<DownloadRingCard*> out;
    for (const auto& [id, card] : cards_) out.push_back(card);
    return out;
}

void DownloadingTab::sync() { present(models_.states()); }

void DownloadingTab::present(const std::map<std::string, DownloadState>& states) {
    const std::vector<DownloadState> running = DownloadPresentation::running(states);
    // True when the counts match and every running id already has a card.
    bool sameSet = running.size() == cards_.size();
    for (const DownloadState& state : running) sameSet = sameSet && cards_.count(state.id);
    if (sameSet) {
        for (const DownloadState& state : running) {
            DownloadRingCard* card = cards_[state.id];
            // Only a changed state rewrites the card's labels.
            if (!(card->state() == state)) card->setState(state);
        }
        return;
    }
    // The set changed: keep the cards that still run, place all in id order.
    std::map<std::string, DownloadRingCard*> kept;
    for (const DownloadState& state : running) {
        auto found = cards_.find(state.id);
        DownloadRingCard* card = nullptr;
        if (found != cards_.end()) {
            card = found->second;
            // Taken out of cards_, so after the loop cards_ holds only cards whose downloads no
            // longer run.
            cards_.erase(found);
            card->setState(state);
        } else {
            card = new DownloadRingCard(state, grid_);
            // The id is matched against the catalogue; an id not found there cancels nothing.
            connect(card, &DownloadRingCard::cancelRequested, this, [this](const QString& id) {
                // Only a catalogue model can be cancelled from here.
                for (const ModelRef& ref : modelCatalogue())
                    if (ref.id() == id.toStdString()) return models_.cancel(ref);
            });
        }
        kept[state.id] = card;
    }
    // These cards belong to downloads that stopped running.
    for (auto& [id, card] : cards_) delete card;
    cards_ = std::move(kept);
    int index = 0;
    for (auto& [id, card] : cards_) {
        // Removing first keeps a card already in the layout from being added a second time.
        gridLayout_->removeWidget(card);
        // Two per row: index 3, for example, goes to row 1, column 1.
        gridLayout_->addWidget(card, index / 2, index % 2, Qt::AlignTop);
        card->setVisible(true); // at once, not on the next turn of the event loop
        ++index;
    }
    empty_->setVisible(cards_.empty());
    grid_->setVisible(!cards_.empty());
}

} // namespace vivirov
