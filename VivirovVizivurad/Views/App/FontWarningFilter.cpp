/*
 * Chains a Qt message handler that drops only the missing-OpenType warnings and passes the rest to
 * the handler it replaced.
 */
#include "VivirovVizivurad/Views/App/FontWarningFilter.h"

#include <QString>
#include <QtGlobal>

namespace vivirov {
namespace {

QtMessageHandler previous = nullptr;

void filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.trimmed().startsWith(QLatin1String("OpenType support missing for"))) return;
    if (previous) previous(type, context, message);
}

} // namespace

void installFontWarningFilter() {
    // The static initializer runs once, so a second call never installs filter again as its own
    // previous handler.
    static const bool installed = [] {
        previous = qInstallMessageHandler(filter);
        return true;
    }();
    (void)installed;
}

} // namespace vivirov
