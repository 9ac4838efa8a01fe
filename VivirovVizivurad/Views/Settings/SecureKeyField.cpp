#include "VivirovVizivurad/Views/Settings/SecureKeyField.h"

#include <QLayout>

#include "VivirovVizivurad/Core/Look/SystemFont.h"

namespace vivirov {

SecureKeyField::SecureKeyField(bool masked, const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), masked_(masked) {
    setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    setPlaceholderText(placeholder);
    setFont(systemFont(12, QFont::Normal, FontDesign::monospaced));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // A style sheet border replaces the style's frame, and with it the
    // highlighted focus frame: the field keeps one look whether focused or not.
    setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(mid); border-radius: 5px;"
                                 " padding: 1px 4px; background: palette(base); }"));
}

SecureKeyField* SecureKeyField::remade(bool masked) {
    if (masked == masked_)
        return this;
    QWidget* owner = parentWidget();
    auto* field = new SecureKeyField(masked, placeholderText(), owner);
    field->setText(text());
    field->setCursorPosition(cursorPosition());
    field->setEnabled(isEnabled());
    field->setMinimumSize(minimumSize());
    field->setMaximumSize(maximumSize());
    field->setSizePolicy(sizePolicy());
    field->setObjectName(objectName());
    // The window's focus widget also counts, for a window that is not active.
    const bool focused = hasFocus() || (window() && window()->focusWidget() == this);
    if (owner && owner->layout()) {
        delete owner->layout()->replaceWidget(this, field, Qt::FindChildrenRecursively);
    }
    if (!isHidden())
        field->show();
    hide();
    if (focused)
        field->setFocus(Qt::OtherFocusReason);
    deleteLater();
    return field;
}

} // namespace vivirov
