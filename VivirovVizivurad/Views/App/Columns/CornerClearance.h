#pragma once
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace vivirov {

// Measures how far up from a pane's bottom edge the controls that the
// screen in view lays along its bottom reach, so that the buttons floating
// in the pane's corner can stand above them instead of over them. It
// follows the watched widgets (and their ancestors up to the pane) as they
// move, resize, show and hide, and says so.
class CornerClearance : public QObject {
    Q_OBJECT
public:
    explicit CornerClearance(QWidget* pane);

    // The screen's bottom controls; hidden ones count for nothing.
    void watch(const QList<QWidget*>& floor);
    // The height above the pane's bottom edge that the watched controls take
    // within the pane's columns `left` to `right` (inclusive); 0 when none
    // lies there.
    int heightWithin(int left, int right) const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* pane_;
    QList<QPointer<QWidget>> floor_;
    QList<QPointer<QWidget>> followed_;
};

} // namespace vivirov
