#pragma once
#include <string>

#include "VivirovKit/Agentic/ArtifactEngine.h"

namespace vivirov::test {

// An artifact of the kind with the content, titled "Sample".
inline Artifact sampleArtifact(ArtifactKind kind, const std::string& content, bool streaming = false) {
    Artifact a;
    a.kind = kind;
    a.title = "Sample";
    a.content = content;
    a.isStreaming = streaming;
    return a;
}

} // namespace vivirov::test
