#pragma once
#include <QLineEdit>

namespace vivirov {

// A one-line entry field for secrets. Its kind, masked (dots only) or plain,
// is chosen when it is created and kept for its life: an owner that wants the
// other kind asks for a new field with remade(). Both kinds use the
// monospaced system font at 12, a rounded border, no focus ring, and show the
// placeholder while empty. The text is the line edit's own: every edit
// signals textEdited/textChanged at once, and setText shows a new value.
class SecureKeyField : public QLineEdit {
    Q_OBJECT
public:
    explicit SecureKeyField(bool masked, const QString& placeholder = QString(), QWidget* parent = nullptr);

    bool masked() const { return masked_; }

    // Creates a field of the given kind in this one's place (same parent,
    // layout slot, text, placeholder, cursor, enabled state and focus) and
    // deletes this one later. Signal connections are not carried over.
    // Asking for the kind this field already has returns this field.
    SecureKeyField* remade(bool masked);

private:
    bool masked_;
};

} // namespace vivirov
