#pragma once
#include <QScrollArea>

#include <vector>

class QGridLayout;
class QSettings;

namespace vivirov {

class PluginCardView;
class ToolRegistry;

// The integrations page: a card with a switch for each built-in plugin.
class VizivuradEcosystemView : public QScrollArea {
    Q_OBJECT
public:
    VizivuradEcosystemView(ToolRegistry& registry, QSettings& settings, QWidget* parent = nullptr);
    const std::vector<PluginCardView*>& cards() const { return cards_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCards();

    std::vector<PluginCardView*> cards_;
    QGridLayout* grid_;
    int columns_ = 0;
};

} // namespace vivirov
