/*
 * Sends one request and collects its status and a bounded body, turning any exception into no
 * answer.
 */
#include "VivirovKit/Providers/HTTPProbe.h"

#include <exception>

namespace vivirov {

std::optional<HTTPProbeAnswer> sendProbe(HTTPSession& session, const HTTPRequest& request, size_t bodyLimit) {
    HTTPProbeAnswer answer;
    try {
        session.perform(
            request, {},
            [&](int status) {
                answer.status = status;
                // A non-2xx status refuses the body, so it stays empty.
                return status >= 200 && status <= 299;
            },
            [&](std::string_view bytes) {
                // The append is capped at the space left. Returning false once the body is full
                // stops the transfer without an error.
                answer.body.append(bytes.substr(0, bodyLimit - answer.body.size()));
                return answer.body.size() < bodyLimit;
            });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return answer;
}

} // namespace vivirov
