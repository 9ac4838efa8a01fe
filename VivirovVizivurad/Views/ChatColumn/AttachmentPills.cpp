/*
 * Shows the view model's pending images and text files as a row of AttachmentChips inside a
 * frameless scroll area with no scroll bars. Each attachmentsChanged signal or appearance revision
 * runs rebuild, which deletes every chip and creates them again from the model's lists, so no chip
 * outlives the entry it was made for. labels and removeButton walk the layout and count only chip
 * widgets, so the trailing stretch is skipped and indices match the order images-then-texts.
 */
#include "VivirovVizivurad/Views/ChatColumn/AttachmentPills.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <functional>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/AttachmentChip.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptRules.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {

// A 26 × 26 thumbnail, scaled to fill and cropped, with rounded corners.
QPixmap thumbnail(const QImage& image, qreal dpr) {
    // Works in device pixels: at a ratio of 2 the canvas is 52 × 52, and it is tagged with that
    // ratio afterwards so it still lays out as 26 × 26.
    const int side = int(26 * dpr);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    if (image.isNull()) return out;
    // Expanding scales the short side to the canvas and lets the long side run over; centring then
    // crops the overflow evenly. A 200 × 100 image at ratio 1 scales to 52 × 26 and is drawn at x
    // = −13, cutting 13 pixels from each side.
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(ViewPaint::rounded(QRectF(0, 0, side, side), 8 * dpr));
    painter.drawImage(QPointF((side - scaled.width()) / 2.0, (side - scaled.height()) / 2.0), scaled);
    painter.end();
    out.setDevicePixelRatio(dpr);
    return out;
}

} // namespace

AttachmentPills::AttachmentPills(QuintoraViewModel& vm, QWidget* parent) : QScrollArea(parent), vm_(vm) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    layout_ = new QHBoxLayout(row_);
    layout_->setContentsMargins(22, 8, 22, 0);
    layout_->setSpacing(8);
    setWidget(row_);
    connect(&vm_, &QuintoraViewModel::attachmentsChanged, this, &AttachmentPills::rebuild);
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &AttachmentPills::rebuild);
    rebuild();
}

QStringList AttachmentPills::labels() const {
    QStringList out;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* pill = qobject_cast<AttachmentChip*>(layout_->itemAt(i)->widget())) out << pill->label();
    return out;
}

QWidget* AttachmentPills::removeButton(int index) const {
    int at = 0;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* pill = qobject_cast<AttachmentChip*>(layout_->itemAt(i)->widget()))
            if (at++ == index) return pill->removeButton();
    return nullptr;
}

void AttachmentPills::rebuild() {
    // takeAt detaches the item but leaves its widget alive, so both are deleted; the stretch item
    // has no widget, and deleting the null pointer does nothing.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& images = vm_.imageAttachments();
    const auto& texts = vm_.attachments();
    // With both lists empty the whole strip hides, though its chips were still cleared above.
    setVisible(!images.empty() || !texts.empty());
    const qreal dpr = devicePixelRatioF();

    // Each chip is shown now, so the strip measures it: a child added to a
    // shown parent would otherwise appear only on the next turn of the loop.
    auto add = [&](AttachmentChip* chip, std::function<void()> remove) {
        chip->addRemoveButton(std::move(remove));
        layout_->addWidget(chip);
        chip->show();
    };
    // The removal lambdas hold a QPointer, so a queued removal that runs after the view model is
    // gone does nothing.
    QPointer<QuintoraViewModel> vm(&vm_);
    for (const ImageAttachment& image : images) {
        auto* thumb = new QLabel;
        thumb->setPixmap(thumbnail(image.image, dpr));
        thumb->setFixedSize(26, 26);
        add(new AttachmentChip(TranscriptRules::imagePillLabel(image.name, image.width, image.height,
                                                               turn::sendsImages()),
                               thumb, {8, 5, 8, 5}, row_),
            [vm, id = image.id] { if (vm) vm->removeImageAttachment(id); });
    }
    for (const Attachment& text : texts)
        add(AttachmentChip::textFile(QString::fromStdString(text.name), row_),
            [vm, id = text.id] { if (vm) vm->removeAttachment(id); });
    layout_->addStretch(1);
    // The strip is fixed to the row's hint: one chip's height plus the top margin of 8, so it
    // never scrolls vertically.
    setFixedHeight(row_->sizeHint().height());
}

} // namespace vivirov
