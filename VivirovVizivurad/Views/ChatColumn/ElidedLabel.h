#pragma once
#include <QLabel>

namespace vivirov {

// A one-line label that shortens its text to the width it is given.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    // A label of a name or path: cut as ShownName::elided cuts, the file's
    // own name kept whole.
    static ElidedLabel* forName(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    bool name_ = false;
};

} // namespace vivirov
