/*
 * Pure arithmetic behind the Quick Ask panel: it estimates display lines from the draft, turns
 * them into an editor height, trims the draft into what a commit sends and picks the panel's
 * top-left corner on a screen.
 */
#include "VivirovVizivurad/Views/QuickAsk/QuickAskLayout.h"

#include <algorithm>
#include <cmath>

#include "VivirovKit/Support/Text.h"

namespace vivirov {

int QuickAskLayout::lineCount(const QString& text) {
    int lines = 0;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const auto characters = text::graphemeCount(piece.toStdString());
        // Ceiling division: a 150-character piece gives (150 + 73) / 74 = 3 lines, and an empty
        // piece gives 0, which is raised to 1, so empty text counts as one line.
        lines += std::max<int>(1, int((characters + charactersPerLine - 1) / charactersPerLine));
    }
    return std::max(1, lines);
}

int QuickAskLayout::editorHeight(int lines) { return std::min(44 + 22 * std::max(lines - 1, 0), 132); }

std::optional<QString> QuickAskLayout::committed(const QString& draft) {
    const std::string trimmed = text::trimmed(draft.toStdString());
    if (trimmed.empty()) return std::nullopt;
    return QString::fromStdString(trimmed);
}

std::optional<QPoint> QuickAskLayout::centredOrigin(const QList<Screen>& screens, QPoint pointer,
                                                    std::optional<int> primary, QSize size) {
    if (screens.isEmpty()) return std::nullopt;
    const Screen* target = nullptr;
    for (const Screen& screen : screens)
        if (screen.frame.contains(pointer)) {
            target = &screen;
            break;
        }
    // A missing or out-of-range primary index falls back to the first screen.
    if (!target) target = primary && *primary >= 0 && *primary < screens.size() ? &screens[*primary] : &screens[0];
    const QRectF v = target->available;
    // Screen y grows downwards here, so "above the middle" subtracts.
    const double x = v.center().x() - size.width() / 2.0;
    // Example: available 1920 × 1080 at the origin with a 640 × 102 panel gives x = 960 − 320 =
    // 640 and y = 540 − 51 − 129.6 = 359.4, which rounds to 359.
    const double y = v.center().y() - size.height() / 2.0 - 0.12 * v.height();
    return QPoint(int(std::lround(x)), int(std::lround(y)));
}

} // namespace vivirov
