#pragma once
#include <QWidget>

class QLabel;

namespace vivirov {

class RollingText;

// One figure of the inspector: a small label over its value, with a
// hairline along the bottom. A changed value rolls its digits in.
class StatCell : public QWidget {
    Q_OBJECT
public:
    StatCell(const QString& label, QWidget* parent = nullptr);
    void setValue(const QString& value);
    // Takes the current look's scale and colour.
    void restyle();
    QString label() const;
    QString value() const;
    RollingText* valueView() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    RollingText* value_;
};

} // namespace vivirov
