#pragma once
#include <QWidget>

class QAbstractButton;
class QGraphicsColorizeEffect;
class QGraphicsOpacityEffect;
class QSettings;

namespace vivirov {

struct EcosystemPlugin;
class ToolRegistry;

// One integration plugin with its switch. Creating the card reads the stored
// switch and offers (or withdraws) the plugin's tools; each flip afterwards
// stores the new state and does the same.
class PluginCardView : public QWidget {
    Q_OBJECT
public:
    PluginCardView(const EcosystemPlugin& plugin, ToolRegistry& registry, QSettings& settings,
                   QWidget* parent = nullptr);

    bool isOn() const { return enabled_; }
    void setOn(bool on);
    bool isHovered() const { return hovered_; }
    QAbstractButton* toggle() const { return toggle_; }
    // The card's opacity: 1 while on, 0.5 (and grey) while off.
    double contentOpacity() const;
    bool isGreyed() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void restyle();

    const EcosystemPlugin& plugin_;
    ToolRegistry& registry_;
    QSettings& settings_;
    bool enabled_ = false;
    bool hovered_ = false;
    QWidget* content_;
    QGraphicsOpacityEffect* fade_;
    QGraphicsColorizeEffect* grey_;
    QAbstractButton* toggle_;
};

} // namespace vivirov
