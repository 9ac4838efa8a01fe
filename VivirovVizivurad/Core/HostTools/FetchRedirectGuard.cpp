/*
 * Passes a redirect target through unchanged unless the tool manager's blocked-host check rejects
 * it. An empty target always passes.
 */
#include "VivirovVizivurad/Core/HostTools/FetchRedirectGuard.h"

#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

namespace vivirov {

std::optional<std::string> FetchRedirectGuard::willPerformHTTPRedirection(const std::string& newURL) const {
    if (!newURL.empty() && ToolExecutionManager::isBlockedHost(newURL)) return std::nullopt;
    return newURL;
}

} // namespace vivirov
