#pragma once
// A click as a person makes it: at the centre of a widget on its shown
// window, once the window says that widget is what lies there, so a click
// on a covered or hidden widget fails instead of reaching it regardless.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace vivirov::test {

inline ::testing::AssertionResult clickAtCentre(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
    if (!widget || !widget->isVisible()) return ::testing::AssertionFailure() << "the widget is not shown";
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    QWidget* there = QApplication::widgetAt(global);
    if (there != widget && !widget->isAncestorOf(there))
        return ::testing::AssertionFailure() << "another widget lies there: "
                                             << (there ? there->metaObject()->className() : "nothing");
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), button, {}, window->mapFromGlobal(global));
    return ::testing::AssertionSuccess();
}

} // namespace vivirov::test
