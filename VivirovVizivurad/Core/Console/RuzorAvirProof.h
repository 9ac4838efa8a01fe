#pragma once
#include <QString>

#include <optional>

namespace vivirov {

// What the console's boot reads of the environment, and the proof verdict.
namespace RuzorAvirProof {

struct Request {
    bool proof = false;                // VIVIROV_RUZORAVIR_PROOF is exactly "1"
    std::optional<QString> autoPrompt; // VIVIROV_RUZORAVIR_AUTOPROMPT when set
    // The prompt the boot sends: the auto-prompt when set and not empty, else the default.
    QString prompt() const;
    // Whether the boot sends anything at all.
    bool sends() const { return proof || (autoPrompt && !autoPrompt->isEmpty()); }
};

inline constexpr const char* defaultPrompt = "The capital of France is";
inline constexpr int excerptGraphemes = 140;

Request fromEnvironment();
// The answer passes when it holds "Paris", case-sensitively.
bool passes(const QString& answer);
// "[ruzoravir-proof] PASS — '<first 140 characters, line breaks as blanks>' · <status>\n".
QString line(const QString& answer, const QString& status);
// The first `graphemes` user-perceived characters of `text`.
QString firstGraphemes(const QString& text, int graphemes);

} // namespace RuzorAvirProof
} // namespace vivirov
