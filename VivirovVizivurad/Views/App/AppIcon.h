#pragma once
#include <QIcon>
#include <QString>

class QGuiApplication;

namespace vivirov {

// The application's own icon: the picture "dureziri" drawn from its SVG at
// every size a desktop asks for, set on the application and so on each of
// its windows, under the desktop entry's name so the desktop matches the
// running windows to the installed entry.
class AppIcon {
public:
    static inline const QString kResource = QStringLiteral(":/icons/dureziri.svg");
    static inline const QString kDesktopName = QStringLiteral("com.dudive.vivirov");
    static constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

    // The icon rendered from `resource`; null when it is missing or is no picture.
    static QIcon make(const QString& resource = kResource);
    // Sets the icon on the application when it loads; the default stays otherwise.
    static void install(QGuiApplication& app);

    AppIcon() = delete;
};

} // namespace vivirov
