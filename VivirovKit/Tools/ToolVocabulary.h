#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vivirov {

// Every tool name the system knows, with the words shown for it and whether
// it may run without asking the user. The registry's labels, the executor's
// command-card labels, the read-only set the permission gates consult and
// the capability manifest's ranking all read this one table.
struct ToolWord {
    std::string_view name;
    // Short label of the agent activity feed and the loop's card ("" = the name).
    std::string_view label;
    // Label of the executor's command card ("" = the name).
    std::string_view cardLabel;
    // Runs without the permission card.
    bool readOnly = false;
    // Place in the capability manifest when its tool cap bites (none = last).
    std::optional<int> manifestRank;
    // A line the loop's card adds for a tool that does more than its name
    // says ("" = none).
    std::string_view cardNote;
};

class ToolVocabulary {
public:
    static const std::vector<ToolWord>& all();
    static const ToolWord* find(std::string_view name);

    // The activity label; an unknown name is returned unchanged.
    static std::string label(std::string_view name);
    // The command-card label; an unknown name is returned unchanged.
    static std::string cardLabel(std::string_view name);
    // The loop card's extra line; "" for none or an unknown name.
    static std::string cardNote(std::string_view name);
    static const std::set<std::string>& readOnlyNames();
    // 999 for a name without a rank.
    static int manifestRank(std::string_view name);

    ToolVocabulary() = delete;
};

} // namespace vivirov
