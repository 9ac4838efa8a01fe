/*
 * Serves one static table of tool words and answers every lookup by scanning it for an exact name.
 * The label and card-label lookups fall back to the name itself when the name is unknown or its
 * field is empty; the note lookup falls back to an empty string. The read-only set and the
 * manifest ranks are drawn from the same rows, so a change to one row changes every lookup that
 * reads it.
 */
#include "VivirovKit/Tools/ToolVocabulary.h"

namespace vivirov {

const std::vector<ToolWord>& ToolVocabulary::all() {
    // name, activity label, card label, read-only, manifest rank
    static const std::vector<ToolWord> words = {
        // The executor's tools, each run through its command card unless read-only.
        {"execute_bash", "Bash", "Bash", false, 3},
        {"read_file", "Read File", "Read File", true, 0},
        {"write_file", "Write File", "Write File", false, 1},
        {"browser_navigate", "Browse", "Browse", true, 8},
        {"browser_refresh", "", "Refresh", true, std::nullopt},
        {"browser_extract", "", "Read Page", true, std::nullopt},
        {"web_search", "Search", "Web Search", true, 6},
        {"web_fetch", "Fetch", "Web Fetch", true, std::nullopt},
        {"dispatch_derov_swarm", "Derov Swarm", "Derov Swarm", false, std::nullopt},
        {"git_clone_repo", "", "Git Clone", false, std::nullopt},
        {"ui_apps", "", "List Apps", true, std::nullopt},
        {"ui_dump", "", "Read UI", true, std::nullopt},
        {"ui_click", "", "Click", false, std::nullopt},
        {"ui_set_value", "", "Type", false, std::nullopt},
        {"ui_place_window", "", "Move Window", false, std::nullopt},
        // The document, workspace and fleet tools the catalogue registers.
        {"pdf_extract", "PDF/Doc", "", false, std::nullopt},
        {"document_create", "Create Doc", "", false, std::nullopt},
        {"excel_sum", "", "", false, std::nullopt},
        {"document_edit", "", "", false, std::nullopt},
        {"excel_query", "", "", false, std::nullopt},
        {"excel_update", "", "", false, std::nullopt},
        {"pdf_fill_form", "", "", false, std::nullopt},
        {"ppt_create", "", "", false, std::nullopt},
        {"document_convert", "Convert Doc", "", false, std::nullopt},
        {"workspace_scan", "Scan Files", "", false, std::nullopt},
        {"workspace_search", "Search Files", "", false, std::nullopt},
        {"file_tree", "File Tree", "", false, std::nullopt},
        // It may SIGTERM idle local model servers: the card says so.
        {"fleet_status", "Fleet", "", false, std::nullopt, "May stop idle local model servers"},
        {"image_generate", "Image", "", false, std::nullopt},
        {"research_swarm", "Research Swarm", "", false, std::nullopt},
        // Names models write that no host tool answers (a plug-in may).
        {"edit_file", "", "", false, 2},
        {"bash_command", "", "", false, 4},
        {"list_files", "", "", false, 5},
        {"search_files", "", "", false, 7},
        {"browser_read", "Read Page", "", false, 9},
        {"generate_image", "Image", "", false, std::nullopt},
        {"create_task", "New Task", "", false, std::nullopt},
        {"list_models", "Models", "", false, std::nullopt},
    };
    return words;
}

const ToolWord* ToolVocabulary::find(std::string_view name) {
    // First match wins: a name listed twice resolves to its earlier row.
    for (const ToolWord& word : all())
        if (word.name == name) return &word;
    return nullptr;
}

std::string ToolVocabulary::label(std::string_view name) {
    const ToolWord* word = find(name);
    // Example: browser_refresh has an empty label, so its activity label is "browser_refresh",
    // while its card label is "Refresh".
    return std::string(word && !word->label.empty() ? word->label : name);
}

std::string ToolVocabulary::cardLabel(std::string_view name) {
    const ToolWord* word = find(name);
    return std::string(word && !word->cardLabel.empty() ? word->cardLabel : name);
}

std::string ToolVocabulary::cardNote(std::string_view name) {
    const ToolWord* word = find(name);
    // No fallback to the name here: an unknown name or a row without a note gives an empty string.
    return std::string(word ? word->cardNote : std::string_view());
}

const std::set<std::string>& ToolVocabulary::readOnlyNames() {
    // Collected once from the rows' readOnly flags on first call; a function-local static is
    // initialised only once, even under concurrent first calls.
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        for (const ToolWord& word : all())
            if (word.readOnly) out.emplace(word.name);
        return out;
    }();
    return names;
}

int ToolVocabulary::manifestRank(std::string_view name) {
    const ToolWord* word = find(name);
    // An unknown name and a row without a rank both give 999, which sorts after every rank the
    // table lists (the highest is 9).
    return word && word->manifestRank ? *word->manifestRank : 999;
}

} // namespace vivirov
