#pragma once
#include <QStringView>

namespace vivirov {

// Text laid out at word boundaries costs the layout a pass over a whole word
// for every line it fills, so a word of a few hundred thousand characters
// (a reply without spaces) takes seconds. Views holding such a run wrap it
// anywhere instead, which is linear.
struct UnbrokenRun {
    // Longer than any real word or link, far shorter than a costly one.
    static constexpr qsizetype tooLong = 200;

    // Whether the text holds more than `tooLong` characters in a row with no
    // white space between them.
    static bool in(QStringView text) {
        qsizetype run = 0;
        for (QChar c : text) {
            run = c.isSpace() ? 0 : run + 1;
            if (run > tooLong) return true;
        }
        return false;
    }
};

} // namespace vivirov
