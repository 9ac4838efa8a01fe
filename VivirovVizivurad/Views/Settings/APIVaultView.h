#pragma once
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace vivirov {

class SpendGraphCard;

// Says where API keys live and leads to the providers tab, where they are
// entered; below it the sections added (what leaves the computer), then the
// spend card. Reads and writes no key itself.
class APIVaultView : public QWidget {
    Q_OBJECT
public:
    explicit APIVaultView(std::function<void()> onOpenProviders = {}, QWidget* parent = nullptr);

    // Adds `section` above the spend card.
    void addSection(QWidget* section);

    QLabel* paragraph() const { return paragraph_; }
    QAbstractButton* manageRow() const { return manage_; }
    SpendGraphCard* spendCard() const { return spend_; }

private:
    std::function<void()> onOpenProviders_;
    QLabel* paragraph_;
    QAbstractButton* manage_;
    SpendGraphCard* spend_;
    QVBoxLayout* column_;
};

} // namespace vivirov
