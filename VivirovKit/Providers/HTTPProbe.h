#pragma once
// A short request whose answer is read whole but only up to a bound: health
// probes of local servers, where a status and a small JSON body are all
// that matters.
#include <cstddef>
#include <optional>
#include <string>

#include "VivirovKit/Providers/HTTPSession.h"

namespace vivirov {

struct HTTPProbeAnswer {
    int status = 0;
    std::string body; // empty for a status outside 200...299
};

// None when the request could not be sent or did not end (refused, timed
// out, broken). The body is cut at `bodyLimit` bytes.
std::optional<HTTPProbeAnswer> sendProbe(HTTPSession& session, const HTTPRequest& request,
                                         size_t bodyLimit = 64 * 1024);

} // namespace vivirov
