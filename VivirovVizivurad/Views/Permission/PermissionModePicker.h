#pragma once
#include <QWidget>

#include <vector>

#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"

namespace vivirov {

class GodModeConfirmation;
class PermissionSegment;

// Ask, Accept or God: how freely the agent's tool calls run. A click sets
// the controller's permission mode; the gate and the window react to it.
// The first switch to God in a session asks first, and says what it means.
class PermissionModePicker : public QWidget {
    Q_OBJECT
public:
    using Mode = QuintoraViewModel::PermissionMode;

    explicit PermissionModePicker(QuintoraViewModel& vm, QWidget* parent = nullptr);

    static QString symbol(Mode mode);
    static QString name(Mode mode);
    static QString tooltip(Mode mode);
    // The capsule's fill when selected: crimson for god, cyan otherwise.
    static QColor tint(Mode mode);

    QWidget* segment(Mode mode) const;
    // The question before God mode, while it is asked; null before the first.
    GodModeConfirmation* godConfirmation() const { return confirmation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void choose(Mode mode);

    QuintoraViewModel& vm_;
    GodModeConfirmation* confirmation_ = nullptr;
    std::vector<PermissionSegment*> segments_;
};

} // namespace vivirov
