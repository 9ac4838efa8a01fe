#pragma once
#include <QColor>
#include <QWidget>

namespace vivirov {

// A small capsule naming where a provider runs: the word in capitals, in the
// badge colour, on that colour at 14 %.
class ProviderBadge : public QWidget {
    Q_OBJECT
public:
    explicit ProviderBadge(const QString& kind, QWidget* parent = nullptr);

    void setKind(const QString& kind);
    QString kind() const { return kind_; }
    QString shownText() const { return shownText(kind_); }
    QColor color() const { return color(kind_); }

    // Exact, case-sensitive: "Local" gold, "Local Server" and "LAN" violet,
    // anything else cyan (from the current palette).
    static QColor color(const QString& kind);
    static QString shownText(const QString& kind) { return kind.toUpper(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString kind_;
};

} // namespace vivirov
