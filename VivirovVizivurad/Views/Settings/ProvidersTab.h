#pragma once
class QWidget;

namespace vivirov {

class QuintoraViewModel;

// The settings sheet's Providers tab: the provider settings over the
// controller's router.
QWidget* makeProvidersTab(QuintoraViewModel& vm, QWidget* parent);

} // namespace vivirov
