#pragma once
#include <string>

namespace vivirov {

// Whose turn a tool call belongs to: a conversation or a background job, by
// its id. Tool handlers read it to find that owner's work folder and private
// /tmp. It is set on the thread that runs an agent loop, and the loop carries
// it over to the pool threads that run the calls. Empty: no owner.
class ToolScope {
public:
    static std::string current();

    // Sets the scope of this thread until it is destroyed.
    class Enter {
    public:
        explicit Enter(std::string scope);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        std::string previous_;
    };

    ToolScope() = delete;
};

} // namespace vivirov
