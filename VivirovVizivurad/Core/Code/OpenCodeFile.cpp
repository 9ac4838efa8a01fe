/*
 * Decides whether the editor's text differs from the text last loaded or saved.
 */
#include "VivirovVizivurad/Core/Code/OpenCodeFile.h"

namespace vivirov {

bool OpenCodeFile::isDirty() const {
    // An exact match skips the cost of normalising both texts.
    if (text == savedText) return false;
    // Compared in NFC, so a precomposed "é" and an "e" followed by a combining accent count as the
    // same text.
    return text.normalized(QString::NormalizationForm_C) != savedText.normalized(QString::NormalizationForm_C);
}

} // namespace vivirov
