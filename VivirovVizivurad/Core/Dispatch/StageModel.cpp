/*
 * Picks what the co-work stage shows and holds the hero's suggestion cards, which are built once
 * per process.
 */
#include "VivirovVizivurad/Core/Dispatch/StageModel.h"

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov::StageModel {

// The order settles overlaps: a focused dispatch wins even when messages exist, and the transcript
// shows as soon as either messages or an artifact exist.
Content content(bool dispatchFocused, bool hasMessages, bool hasArtifact) {
    if (dispatchFocused) return Content::result;
    if (!hasMessages && !hasArtifact) return Content::hero;
    return Content::transcript;
}

const std::vector<Suggestion>& suggestions() {
    // Tints are taken once: a later theme change leaves the cards as they were.
    static const std::vector<Suggestion> list = [] {
        const ThemePalette& p = ThemeSnapshot::palette;
        return std::vector<Suggestion>{
            {UUID::random(), QStringLiteral("chevron.left.forwardslash.chevron.right"), p.cyan,
             QStringLiteral("Build a component"), QStringLiteral("A React pricing table, live"),
             QStringLiteral("Build a polished React pricing table component with three tiers.")},
            {UUID::random(), QStringLiteral("chart.bar.xaxis"), p.gold, QStringLiteral("Draft a diagram"),
             QStringLiteral("An SVG chart or flow"),
             QStringLiteral("Create an SVG bar chart of quarterly sales for Q1\u2013Q4.")},
            {UUID::random(), QStringLiteral("terminal"), p.violet, QStringLiteral("Run a script"),
             QStringLiteral("Write & execute on the host"),
             QStringLiteral("Write a bash script that summarizes disk usage of my home directory, then run it.")},
            {UUID::random(), QStringLiteral("doc.text"), p.orange, QStringLiteral("Write copy"),
             QStringLiteral("Brand-aware marketing"),
             QStringLiteral("Draft a launch email for a new Dudive Polki necklace set.")},
        };
    }();
    // The reference stays valid for the life of the process.
    return list;
}

} // namespace vivirov::StageModel
