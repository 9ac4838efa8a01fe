#pragma once
#include <mutex>
#include <string>

namespace vivirov {

// A text buffer behind a lock, for the swarm chat model. State only.
class StreamBuf {
private:
    std::mutex lock_;
    std::string text_;
};

} // namespace vivirov
