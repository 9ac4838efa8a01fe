#pragma once
#include <QMargins>
#include <QString>

#include <functional>

#include "VivirovVizivurad/Views/ChatColumn/ShapeBackground.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace vivirov {

class ElidedLabel;

// One file of a prompt: a cyan capsule holding a leading icon or thumbnail
// and the file's label on one line. A chip in the composer also carries a
// remove button; the chip of a sent message shows what went with it.
class AttachmentChip : public ShapeBackground {
    Q_OBJECT
public:
    // `lead` is taken over; `padding` surrounds the chip's items.
    AttachmentChip(const QString& label, QWidget* lead, QMargins padding, QWidget* parent = nullptr);
    // A text or code file: the cyan document icon before its name.
    static AttachmentChip* textFile(const QString& name, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    // Lets the label shorten (with an ellipsis in its middle) where the
    // chip gets less room than its whole text; by default it keeps it.
    void allowShrinking();
    // Adds the remove button. `remove` runs from a later turn of the event
    // loop: it changes the list the chip stands for, and so the chip itself.
    void addRemoveButton(std::function<void()> remove);
    QPushButton* removeButton() const { return remove_; }
    // Takes the current look: the icons follow the theme.
    void restyle();

private:
    QString label_;
    QHBoxLayout* layout_;
    ElidedLabel* text_;
    QLabel* fileIcon_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace vivirov
