#include <QApplication>

#include "VivirovVizivurad/Core/Accessibility/HeadlessUIDump.h"
#include "VivirovVizivurad/Views/App/AppSession.h"
#include "VivirovVizivurad/Views/App/FontWarningFilter.h"
#include "VivirovVizivurad/Core/Browser/BrowserProxy.h"
#include "VivirovVizivurad/Core/EngineHost/ThreadBudget.h"

// The composition root.
int main(int argc, char** argv) {
    // Before any worker starts: the pool and the engine share one thread count.
    vivirov::ThreadBudget::applyAtStartup();
    // Before any web page exists: the page engine reads its proxy when it starts.
    vivirov::BrowserProxy::routeWebEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vivirov"));
    QApplication::setOrganizationName(QStringLiteral("com.dudive.vivirov"));
    vivirov::installFontWarningFilter();
    vivirov::runHeadlessDumpIfRequested(); // with VIVIROV_UIDUMP set, prints the check and exits
    return vivirov::AppSession::run(app);
}
