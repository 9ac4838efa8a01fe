/*
 * Builds the capsule of one attachment: a ShapeBackground whose look lambda reads the theme's cyan
 * each time it runs, laid out as the lead widget, a middle-elided label and an optional remove
 * button in one row. textFile and addRemoveButton each record the widget they add (fileIcon_,
 * remove_) and then call restyle, which draws icons only into the members that are set, so restyle
 * works on a chip with either, both or neither.
 */
#include "VivirovVizivurad/Views/ChatColumn/AttachmentChip.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

AttachmentChip::AttachmentChip(const QString& label, QWidget* lead, QMargins padding, QWidget* parent)
    : ShapeBackground(
          [](const QWidget*) {
              // The colours come from the current palette whenever the background asks for its
              // look, so a theme change needs nothing stored here: the fill is cyan at 0.12 alpha
              // and the outline cyan at 0.4.
              const QColor cyan = ThemeSnapshot::palette.cyan;
              return Look{-1, ViewPaint::withAlpha(cyan, 0.12), ViewPaint::withAlpha(cyan, 0.4), 0.5};
          },
          parent),
      label_(label) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(padding);
    layout_->setSpacing(6);
    // Reparenting makes the chip the lead's Qt parent, so the lead is destroyed with the chip.
    lead->setParent(this);
    layout_->addWidget(lead, 0, Qt::AlignVCenter);
    text_ = new ElidedLabel(Qt::ElideMiddle, this);
    text_->setText(label);
    text_->setFont(systemFont(11, QFont::Medium));
    // A Fixed horizontal policy keeps the whole name; allowShrinking switches it to Preferred so
    // the label may narrow and elide.
    text_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout_->addWidget(text_, 0, Qt::AlignVCenter);
    setToolTip(label);
}

AttachmentChip* AttachmentChip::textFile(const QString& name, QWidget* parent) {
    auto* icon = new QLabel;
    // The icon stays empty until restyle draws the document symbol into it, which needs fileIcon_
    // set first.
    auto* chip = new AttachmentChip(name, icon, {10, 6, 10, 6}, parent);
    chip->fileIcon_ = icon;
    chip->restyle();
    return chip;
}

void AttachmentChip::allowShrinking() { text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }

void AttachmentChip::addRemoveButton(std::function<void()> remove) {
    remove_ = new QPushButton(this);
    remove_->setFlat(true);
    remove_->setCursor(Qt::PointingHandCursor);
    remove_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    remove_->setIconSize(QSize(11, 11));
    remove_->setAccessibleName(QStringLiteral("Remove ") + label_);
    remove_->setToolTip(QStringLiteral("Remove ") + label_);
    connect(remove_, &QPushButton::clicked, this,
            [remove = std::move(remove)] { QMetaObject::invokeMethod(qApp, remove, Qt::QueuedConnection); });
    layout_->addWidget(remove_, 0, Qt::AlignVCenter);
    restyle();
}

void AttachmentChip::restyle() {
    if (fileIcon_)
        fileIcon_->setPixmap(
            Symbols::pixmap(QStringLiteral("doc.text.fill"), 10, ThemeSnapshot::palette.cyan, devicePixelRatioF()));
    if (remove_) remove_->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), ViewPaint::secondary(this), 11));
    update();
}

} // namespace vivirov
