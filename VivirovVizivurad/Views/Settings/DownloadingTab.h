#pragma once
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Models/DownloadState.h"

class QGridLayout;
class QLabel;

namespace vivirov {

class DownloadRingCard;
class ModelDownloadManager;

// The running downloads as ring cards, two to a row, sorted by id. A card
// follows its download in place; only a download starting or ending
// rebuilds the grid.
class DownloadingTab : public QWidget {
    Q_OBJECT
public:
    explicit DownloadingTab(ModelDownloadManager& models, QWidget* parent = nullptr);

    // Shows the running ones of `states`; the manager's changes come here.
    void present(const std::map<std::string, DownloadState>& states);
    // The cards in grid order.
    std::vector<DownloadRingCard*> cards() const;
    QLabel* emptyHintLabel() const { return empty_; }

private:
    void sync();

    ModelDownloadManager& models_;
    QLabel* empty_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    std::map<std::string, DownloadRingCard*> cards_;
};

} // namespace vivirov
