#pragma once
// The site's answer to a plain request, on its way back through the
// browser's proxy. Its head is made to close the connection: a page engine
// that kept it would send its next request, for any site, down the one
// already made to this site, where the proxy would not judge it.
#include <string>

namespace vivirov {

struct ProxyAnswerHead {
    enum class State { incomplete, invalid, closed };

    // Moves the heads at the front of `pending` to `out`: interim (1xx)
    // heads as they are, then the final head marked to close the
    // connection, followed by the rest of `pending`. `closed` once the final
    // head went out; `incomplete` while more bytes are needed.
    static State close(std::string& pending, std::string& out);
};

} // namespace vivirov
