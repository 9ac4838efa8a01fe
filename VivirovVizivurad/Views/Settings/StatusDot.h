#pragma once
#include <QColor>
#include <QWidget>

class QLabel;

namespace vivirov {

// A 7-point dot, green when the provider is ready to serve a turn and grey
// at 60 % when not, beside a short label; the tooltip says which.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(bool ready, const QString& label, QWidget* parent = nullptr);

    void set(bool ready, const QString& label);
    bool ready() const { return ready_; }
    QString label() const;

    static QColor dotColor(bool ready);
    static QString tooltip(bool ready) {
        return ready ? QStringLiteral("Ready to serve a turn") : QStringLiteral("Not configured yet");
    }

private:
    class Dot;
    bool ready_ = false;
    Dot* dot_;
    QLabel* label_;
};

} // namespace vivirov
