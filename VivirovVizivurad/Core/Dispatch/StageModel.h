#pragma once
#include <QColor>
#include <QString>

#include <vector>

#include "VivirovKit/Support/UUID.h"

namespace vivirov {

// The co-work stage's choices, without a window.
namespace StageModel {

enum class Content { result, hero, transcript };

// A focused dispatch first; the hero only while the pillar has neither
// messages nor an artifact.
Content content(bool dispatchFocused, bool hasMessages, bool hasArtifact);

struct Suggestion {
    UUID id;
    QString icon;
    QColor tint;
    QString title;
    QString detail;
    QString prompt;
};

// The hero's four cards, built on first use with the palette of that moment
// and kept for the life of the process.
const std::vector<Suggestion>& suggestions();

} // namespace StageModel
} // namespace vivirov
