#pragma once

namespace vivirov {

class Appearance;

// Colours the whole application with the chosen theme's window palette and
// sizes its text by the chosen scale, now and on every change, before the
// views restyle for it.
class WindowLook {
public:
    static void follow(Appearance& appearance);

    WindowLook() = delete;
};

} // namespace vivirov
