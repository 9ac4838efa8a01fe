#pragma once
// What the built-in and the custom provider cards share: the title line
// (icon, name, kind badge, status dot, then "ACTIVE" or Set Active) and the
// model line (a model id field with a Save button while it differs).
#include <QString>

#include "VivirovVizivurad/Views/Settings/ElevatedCard.h"
#include "VivirovVizivurad/Core/Providers/ProviderRowRules.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vivirov {

class PillButton;
class ProviderBadge;
class StatusDot;

class ProviderRowBase : public ElevatedCard {
    Q_OBJECT
public:
    QLabel* nameLabel() const { return name_; }
    ProviderBadge* badge() const { return badge_; }
    StatusDot* statusDot() const { return dot_; }
    QLabel* activeBadge() const { return activeBadge_; }
    PillButton* setActiveButton() const { return setActive_; }
    QLineEdit* modelField() const { return modelField_; }
    PillButton* modelSaveButton() const { return modelSave_; }
    bool isActive() const { return active_; }

protected:
    explicit ProviderRowBase(const QString& icon, QWidget* parent = nullptr);

    // Title line pieces after the badge (the custom tag) go here.
    QHBoxLayout* titleLine() const { return title_; }
    QVBoxLayout* column() const { return column_; }
    void showState(const QString& name, const QString& kind, const RowStatus& status, bool active);
    // The model field's text and whether Save shows (it differs from `current`).
    void setModelDraft(const QString& text);
    void showModelSave(const QString& current);
    virtual void commitModel() = 0;
    virtual void activate() = 0;

private:
    QVBoxLayout* column_;
    QHBoxLayout* title_;
    QLabel* name_;
    ProviderBadge* badge_;
    StatusDot* dot_;
    QLabel* activeBadge_;
    PillButton* setActive_;
    QLineEdit* modelField_;
    PillButton* modelSave_;
    bool active_ = false;
};

} // namespace vivirov
