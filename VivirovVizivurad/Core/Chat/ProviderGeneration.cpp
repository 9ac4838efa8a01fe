/*
 * Pure helpers for a chat turn that hold no state of their own. They turn transcript rows into
 * provider history and edit its last user entry. They recognise loop errors, append the
 * unverified-catalogue note, and build attachment and plan-mode prompt text. They also pick the
 * generation path and iteration limit and shape the final log line. Apart from choosePath, which
 * calls back to read the provider again, each result depends only on its arguments.
 */
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvProvider.h"

#include <algorithm>

#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov::turn {

namespace {

constexpr const char* kGuardMarker = "Unverified catalogue data";
constexpr size_t kFinalLogGraphemes = 420;
constexpr size_t kGuardReadBytes = 64 * 1024;

// Searches from the back; `found.base()` points one past the match, so std::prev yields the match
// itself. For [user, assistant, user, assistant] this is index 2; with no user entry the result is
// history.end().
std::vector<ProviderChatMessage>::iterator lastUserEntry(std::vector<ProviderChatMessage>& history) {
    auto found = std::find_if(history.rbegin(), history.rend(),
                              [](const ProviderChatMessage& m) { return m.role == ProviderRole::user; });
    return found == history.rend() ? history.end() : std::prev(found.base());
}

} // namespace

std::vector<ProviderChatMessage> providerHistory(const std::vector<ChatMessage>& rows) {
    std::vector<ProviderChatMessage> history;
    // The early return keeps `rows.size() - 1` below from wrapping around on an empty transcript.
    if (rows.empty()) return history;
    history.reserve(rows.size() - 1);
    // Stops one row short, leaving out the running turn's last row: with 3 rows only rows 0 and 1
    // are sent.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const auto& row = rows[i];
        switch (row.role) {
        case Role::user:
            history.push_back(ProviderChatMessage::make(ProviderRole::user, row.promptText()));
            break;
        case Role::assistant:
            // A row that holds only the app's notice was no answer: the model
            // is not told it said it.
            if (row.noticeAt && *row.noticeAt == 0) break;
            history.push_back(ProviderChatMessage::make(ProviderRole::assistant, row.modelText()));
            break;
        case Role::toolCall:
            history.push_back(ProviderChatMessage::make(
                ProviderRole::assistant,
                "[tool " + row.toolName.value_or("?") + "] " + row.toolResult.value_or(row.content)));
            break;
        }
    }
    return history;
}

void replaceLastUserEntry(std::vector<ProviderChatMessage>& history, const std::string& objective) {
    auto entry = lastUserEntry(history);
    if (entry != history.end()) *entry = ProviderChatMessage::make(ProviderRole::user, objective);
}

void dropLastUserEntry(std::vector<ProviderChatMessage>& history) {
    auto entry = lastUserEntry(history);
    if (entry != history.end()) history.erase(entry);
}

std::string failureNotice(const std::string& description) { return std::string(warningNoticeLead) + description; }

std::optional<std::string> loopFailure(const std::string& stoppedReason) {
    constexpr std::string_view prefix = "error: ";
    // `rfind(prefix, 0)` is a starts-with test: "error: timeout" gives "timeout", while "done"
    // gives no value.
    if (stoppedReason.rfind(prefix, 0) != 0) return std::nullopt;
    return stoppedReason.substr(prefix.size());
}

std::string orderedKinds(const std::vector<FabricationGuard::Finding>& findings) {
    std::string list;
    // The fixed list sets the order and removes duplicates: findings price, SKU, price give "SKU,
    // price". A kind outside these three is never listed.
    for (const char* kind : {"SKU", "price", "stock"}) {
        bool present = std::any_of(findings.begin(), findings.end(),
                                   [&](const FabricationGuard::Finding& f) { return f.kind == kind; });
        if (!present) continue;
        if (!list.empty()) list += ", ";
        list += kind;
    }
    return list;
}

std::string fabricationGuarded(const std::string& text) { return text + fabricationNote(text); }

std::string fabricationNote(std::string_view text) {
    // Only the start of a runaway answer is read for claims: the guard's
    // patterns take about a second per 4 MB, this runs on the GUI thread at
    // the turn's end, and a reader is shown no more than that start anyway.
    std::string_view read = text.substr(0, std::min(text.size(), kGuardReadBytes));
    // A byte whose top two bits are 10 is a UTF-8 continuation byte, so the window shrinks until
    // the byte after it starts a character. A 70000-byte text whose byte 65536 falls mid-character
    // is read only up to that character's first byte.
    while (read.size() < text.size() && !read.empty() && (static_cast<unsigned char>(text[read.size()]) & 0xC0) == 0x80)
        read.remove_suffix(1);
    // A note already added stands at the text's end.
    const std::string_view end = text.substr(text.size() - std::min(text.size(), kGuardReadBytes));
    // For a text shorter than 64 KiB both windows are the whole text; a marker in either one means
    // a note is already there, so nothing is added twice.
    if (read.find(kGuardMarker) != std::string::npos || end.find(kGuardMarker) != std::string::npos) return {};
    const auto findings = FabricationGuard::scan(read);
    if (findings.empty()) return {};
    const std::string kinds = orderedKinds(findings);
    std::string flagged;
    for (const auto& f : findings) {
        if (!flagged.empty()) flagged += ", ";
        flagged += f.kind + ":" + f.value;
    }
    // The log names every finding with its value, duplicates included, while the notice names the
    // kinds alone.
    logLine("[vivirov] FabricationGuard flagged unbacked catalogue claim(s): " + flagged);
    // The app's own notice form, a paragraph led by the warning sign: the
    // chat shows it as a notice under the answer, not as quoted text.
    return "\n" + std::string(warningNoticeLead) + "**" + kGuardMarker + " (" + kinds + ").** The " + kinds +
           " above were not fetched from the live catalogue \xE2\x80\x94 treat them as unverified. Ask me to pull "
           "current numbers from Shopify/Flipkart before relying on them.";
}

// Two attachments a and b give a's fenced block, a blank line, b's fenced block and a closing
// blank line, so the prompt text starts after that gap.
std::string attachmentsPrefix(const std::vector<Attachment>& attachments) {
    if (attachments.empty()) return "";
    std::string joined;
    for (const auto& a : attachments) {
        if (!joined.empty()) joined += "\n\n";
        joined += "Attached file " + a.name + ":\n```\n" + a.content + "\n```";
    }
    return joined + "\n\n";
}

std::string planObjective(const std::string& objective) {
    return "PLAN MODE (read-only): " + objective +
           "\n\nAnalyze and plan, but do NOT write files or execute state-changing commands. Use read_file, "
           "list_files, and search tools only.";
}

int iterationLimit(bool godMode, bool continuousMode, const std::string& providerID) {
    // The checks go in order of precedence: god mode on a local-server provider still gets 32, and
    // continuous mode on one gets 20.
    if (godMode) return 32;
    if (continuousMode) return 20;
    if (isLocalServerProvider(providerID)) return 16;
    return 10;
}

// Any id beginning with "rizeru" counts, not one exact id.
bool isLocalServerProvider(const std::string& providerID) { return providerID.starts_with("rizeru"); }

PathChoice choosePath(const std::string& providerID, bool continuousMode, bool askMode, bool webSearch,
                      const std::function<std::string()>& readProviderAgain) {
    const bool plainAsk = !continuousMode && askMode && !webSearch;
    // Continuous mode, web search or a non-Ask mode always takes the agentic path, whatever the
    // provider.
    if (!plainAsk) return {TurnPath::agentic, providerID};
    if (providerID == DerevududuvProvider::providerID) return {TurnPath::inProcessAsk, providerID};
    if (isLocalServerProvider(providerID)) return {TurnPath::localServerAsk, providerID};
    // The provider is read again only here, for a plain Ask of a provider that is neither
    // in-process nor a local server. If it is now the in-process engine, the choice is none,
    // carrying the new id. Otherwise the original id goes agentic, even when the new read differs.
    const std::string again = readProviderAgain();
    if (again == DerevududuvProvider::providerID) return {TurnPath::none, again};
    return {TurnPath::agentic, providerID};
}

std::string noGenerationPathLine(const std::string& providerID) {
    return "[vivirov] send: no generation path for provider " + providerID +
           " (not derevududuv-Ask, not agentic) \xE2\x80\x94 ignored";
}

std::string finalLogLine(ConversationKind kind, const std::string& providerID, const std::string& answer) {
    // Cut before the line feeds are replaced: the answer may be hundreds of megabytes.
    std::string oneLine = text::graphemePrefix(answer, kFinalLogGraphemes);
    // The cut comes first, so the replacement only walks at most 420 graphemes.
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    return std::string("[vivirov] FINAL[pillar:") + conversationKindText(kind) + "/" + providerID +
           "]: " + oneLine;
}

} // namespace vivirov::turn
