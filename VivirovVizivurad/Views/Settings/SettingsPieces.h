#pragma once
#include <QLabel>
#include <QWidget>

#include <optional>

class QHBoxLayout;

// The pieces the settings sheet's tabs share: the line that opens a tab,
// the hint under an empty list, a list row's rounded background, and fixed
// system-font labels.
namespace vivirov {

class SectionHeader : public QWidget {
    Q_OBJECT
public:
    SectionHeader(const QString& title, const QString& icon, std::optional<QString> trailing = std::nullopt,
                  QWidget* parent = nullptr);
    // A trailing text shows beside a small spinner; none hides both.
    void setTrailing(std::optional<QString> trailing);
    std::optional<QString> trailing() const;

private:
    QWidget* trailingBox_;
    QLabel* trailingText_;
};

// A rounded row of a list: a cyan ring when highlighted, else a faint one.
class RowFrame : public QWidget {
    Q_OBJECT
public:
    explicit RowFrame(bool highlight = false, QWidget* parent = nullptr);
    void setHighlight(bool highlight);
    bool highlight() const { return highlight_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlight_;
};

// A card: regular material in a rounded rectangle of corner 16 with a
// 1-point outline (`ring`, white at 6 % when none).
class CardFrame : public QWidget {
    Q_OBJECT
public:
    explicit CardFrame(QWidget* parent = nullptr);
    void setRing(std::optional<QColor> ring);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> ring_;
};

QLabel* emptyHint(const QString& text, QWidget* parent = nullptr);
// A card's header row: its symbol in cyan, the title at 15 bold rounded and
// a flexible space; the caller adds what trails it.
QHBoxLayout* cardHeader(const QString& icon, const QString& title, QWidget* parent);
// A capsule badge of 10-point semibold text.
QLabel* capsuleBadge(const QString& text, const QColor& fill, const QColor& ink, QWidget* parent);
// A label in the fixed system font of `pixels`.
QLabel* fixedLabel(const QString& text, double pixels, QFont::Weight weight = QFont::Normal,
                   QWidget* parent = nullptr, bool monospaced = false);
// A symbol drawn `pixels` high in `color`.
QLabel* symbolLabel(const QString& name, int pixels, const QColor& color, QWidget* parent = nullptr);

} // namespace vivirov
