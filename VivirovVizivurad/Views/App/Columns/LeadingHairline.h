#pragma once
#include <QWidget>

namespace vivirov {

// A hairline 0.5 points wide down the leading edge of its parent, over the
// parent's contents, in the theme's cyan at 12 % (read at each paint). It
// follows the parent's height and takes no input.
class LeadingHairline : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWidth = 0.5;
    static constexpr double kOpacity = 0.12;

    explicit LeadingHairline(QWidget* parent);
    QColor colour() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
};

} // namespace vivirov
