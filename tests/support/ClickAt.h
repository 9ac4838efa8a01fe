#pragma once
// Clicks as a person does: at the widget's centre on its shown window, once
// QApplication::widgetAt says the widget (or a child of it) is what lies there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "tests/support/QtHarness.h"

namespace vivirov::test {

inline void clickAtCentre(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QWidget* window = widget->window();
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    auto lying = [&] {
        QWidget* at = QApplication::widgetAt(global);
        return at && (at == widget || widget->isAncestorOf(at));
    };
    ASSERT_TRUE(qtWaitUntil(lying)) << "over " << widget->metaObject()->className() << " at " << global.x() << ","
                                    << global.y() << " lies "
                                    << (QApplication::widgetAt(global)
                                            ? QApplication::widgetAt(global)->metaObject()->className()
                                            : "nothing");
    QWidget* at = QApplication::widgetAt(global);
    ASSERT_EQ(at->window(), window);
    QTest::mouseClick(at, Qt::LeftButton, {}, at->mapFromGlobal(global));
}

} // namespace vivirov::test
