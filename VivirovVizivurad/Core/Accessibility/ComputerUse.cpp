/*
 * Carries out the Accessibility tools over an AccessibilityBackend. The tree-reading operations
 * hold the recursive mutex for their whole run and set the per-request timeout. They resolve the
 * target app by name or as the active one, check permission, and then walk the app's element tree.
 * dumpUIMap serializes that tree into JSON under node and depth caps. click and setValue go
 * through locate, which searches by role and title within a fixed budget and acts only on a single
 * match. placeWindow turns fractions of the visible screen area into pixels.
 */
#include "VivirovVizivurad/Core/Accessibility/ComputerUse.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Accessibility/SortedJSONWriter.h"

namespace vivirov {

namespace {

// In dumps, a string value longer than 200 graphemes is shortened. A title search visits at most
// 1500 elements, goes no deeper than level 18 below the app, and stops after 12 matches.
constexpr size_t valueSummaryLimit = 200;
constexpr int searchBudget = 1500;
constexpr int searchDepth = 18;
constexpr size_t searchCap = 12;

// Shared across one serialize walk. count is the number of elements written so far; truncated
// records that a child was left out because the node cap was reached.
struct DumpCounter {
    int count = 0;
    bool truncated = false;
};

// One search hit. title falls back to the description when the element's title is empty. exact is
// set when either text equals the query, ignoring case.
struct Match {
    AXElement element;
    std::string title;
    std::string role;
    bool exact = false;
};

std::string nameOr(const std::optional<std::string>& name, const char* fallback) {
    return name ? *name : fallback;
}

// A coordinate as the integer it is reported as, truncated toward zero; none
// for a value no integer holds (an app may report anything).
std::optional<int> integral(double value) {
    // Examples: 12.9 gives 12, -3.7 gives -3, and NaN, infinity or 1e12 give none.
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    if (t < double(std::numeric_limits<int>::min()) || t > double(std::numeric_limits<int>::max())) return std::nullopt;
    return int(t);
}

// Strings come back whole up to 200 graphemes, else as their first 200 graphemes plus an ellipsis.
// Numbers come back as their decimal text. Any other read gives none, so the dump omits the key.
std::optional<std::string> valueSummary(AccessibilityBackend& ax, const AXElement& element) {
    const AXValueRead read = ax.value(element);
    if (auto* text = std::get_if<std::string>(&read)) {
        if (text::graphemeCount(*text) <= valueSummaryLimit) return *text;
        return text::graphemePrefix(*text, valueSummaryLimit) + "…";
    }
    if (auto* number = std::get_if<AXNumber>(&read)) return number->decimal;
    return std::nullopt;
}

json::Value serialize(AccessibilityBackend& ax, const AXElement& element, int depth, int maxDepth, int maxNodes,
                      DumpCounter& counter, std::set<std::string>& visited) {
    // The element counts toward the cap before its children are checked, so the root is always
    // written even with maxNodes 0. Marking it visited first keeps a child that links back to it
    // from being written again.
    counter.count += 1;
    visited.insert(element.key);
    json::Value record = json::Value::object();

    // A missing role still gets "AXUnknown", so every record has one. Title and description are
    // written only when present and not empty.
    record["role"] = ax.stringAttribute(element, "AXRole").value_or("AXUnknown");
    if (auto subrole = ax.stringAttribute(element, "AXSubrole")) record["subrole"] = *subrole;
    if (auto title = ax.stringAttribute(element, "AXTitle"); title && !title->empty()) record["title"] = *title;
    if (auto description = ax.stringAttribute(element, "AXDescription"); description && !description->empty())
        record["description"] = *description;
    if (auto value = valueSummary(ax, element)) record["value"] = *value;
    // A frame needs all four numbers to fit an int. One unreadable or out-of-range value drops the
    // whole frame.
    if (auto position = ax.position(element)) {
        if (auto size = ax.size(element)) {
            auto x = integral(position->x), y = integral(position->y);
            auto w = integral(size->w), h = integral(size->h);
            if (x && y && w && h) record["frame"] = {{"x", *x}, {"y", *y}, {"w", *w}, {"h", *h}};
        }
    }

    json::Value actions = json::Value::array();
    for (const auto& action : ax.actions(element))
        if (!(action == "AXShowMenu" && depth >= 3)) actions.push_back(action);
    if (!actions.empty()) record["actions"] = std::move(actions);

    const std::vector<AXElement> children = ax.children(element);
    // Children are listed only above maxDepth; at the limit the record gets just childCount.
    // Example: with maxNodes 3 and a root with five leaf children, the walk writes the root and
    // two children. count is then 3, so the loop stops with truncated set, and childrenTruncated
    // is 3.
    if (depth < maxDepth && !children.empty()) {
        json::Value records = json::Value::array();
        for (const auto& child : children) {
            if (counter.count >= maxNodes) {
                counter.truncated = true;
                break;
            }
            // A child already written elsewhere is skipped. It also counts in childrenTruncated,
            // since appended then falls short of the child count.
            if (visited.count(child.key)) continue;
            records.push_back(serialize(ax, child, depth + 1, maxDepth, maxNodes, counter, visited));
        }
        const size_t appended = records.size();
        if (appended > 0) record["children"] = std::move(records);
        if (appended < children.size()) record["childrenTruncated"] = children.size() - appended;
    } else if (!children.empty()) {
        record["childCount"] = children.size();
    }
    return record;
}

void collect(AccessibilityBackend& ax, const AXElement& element, const std::optional<std::string>& role,
             const std::string& query, int depth, int& budget, std::set<std::string>& visited,
             std::vector<Match>& matches) {
    // Every call spends one unit of the shared budget, even for an element seen before. So the
    // whole search touches at most searchBudget elements, however the tree links back on itself.
    if (budget < 1 || depth > searchDepth || matches.size() >= searchCap) return;
    budget -= 1;
    if (!visited.insert(element.key).second) return;

    const std::string elementRole = ax.stringAttribute(element, "AXRole").value_or("");
    const std::string title = ax.stringAttribute(element, "AXTitle").value_or("");
    const std::string description = ax.stringAttribute(element, "AXDescription").value_or("");
    if (!role || elementRole == *role) {
        const std::string q = text::lowercased(query);
        const std::string t = text::lowercased(title), d = text::lowercased(description);
        // An empty query is contained in no text.
        if (!q.empty() && (t.find(q) != std::string::npos || d.find(q) != std::string::npos))
            matches.push_back({element, title.empty() ? description : title, elementRole, t == q || d == q});
    }
    // Children are searched depth-first in the backend's order. The loop rechecks budget and cap,
    // so no sibling is entered once either runs out.
    for (const auto& child : ax.children(element)) {
        if (budget < 1 || matches.size() >= searchCap) return;
        collect(ax, child, role, query, depth + 1, budget, visited, matches);
    }
}

} // namespace

// On success, app and element are set and failure is empty. On any failure, both are empty and
// failure holds the message to return.
struct ComputerUse::Located {
    std::optional<AXRunningApp> app;
    std::optional<AXElement> element;
    std::string failure;
};

ComputerUse::ComputerUse(std::shared_ptr<AccessibilityBackend> backend, VisibleFrame visibleFrame)
    : backend_(std::move(backend)), visibleFrame_(std::move(visibleFrame)) {}

bool ComputerUse::trusted() {
    std::lock_guard lock(mutex_);
    return backend_->trusted();
}

std::vector<AXRunningApp> ComputerUse::runningAppsLocked() {
    std::vector<AXRunningApp> regular;
    for (auto& app : backend_->runningApps())
        if (app.regular) regular.push_back(std::move(app));
    return regular;
}

std::vector<AXRunningApp> ComputerUse::runningApps() {
    std::lock_guard lock(mutex_);
    return runningAppsLocked();
}

// Compares both the name and bundleId, ignoring case, and returns the first hit in the backend's
// order. Unlike runningApps, it does not drop apps that are not regular.
std::optional<AXRunningApp> ComputerUse::appLocked(const std::string& named) {
    const std::string wanted = text::lowercased(named);
    for (auto& app : backend_->runningApps())
        if (text::lowercased(app.name.value_or("")) == wanted || text::lowercased(app.bundleId.value_or("")) == wanted)
            return std::move(app);
    return std::nullopt;
}

std::optional<AXRunningApp> ComputerUse::app(const std::string& named) {
    std::lock_guard lock(mutex_);
    return appLocked(named);
}

// Returns the first app the backend flags active, regular or not. It takes no lock itself and is
// called only from methods already holding mutex_.
std::optional<AXRunningApp> ComputerUse::frontmost() {
    for (auto& app : backend_->runningApps())
        if (app.active) return std::move(app);
    return std::nullopt;
}

std::string ComputerUse::runningAppsSummary() {
    const auto apps = runningApps();
    if (apps.empty()) return "error: no regular running apps found.";
    std::string summary = "running apps:";
    for (const auto& app : apps) {
        summary += "\n• " + nameOr(app.name, "?") + "  [pid " + std::to_string(app.pid) + "]";
        if (app.active) summary += " (frontmost)";
    }
    return summary;
}

std::string ComputerUse::dumpUIMap(const std::optional<std::string>& appName, int maxDepth, int maxNodes, bool pretty,
                                   int maxChars) {
    std::lock_guard lock(mutex_);
    backend_->setMessagingTimeout(messagingTimeout);
    // An empty name counts as no name and falls back to the frontmost app.
    const bool named = appName && !appName->empty();
    const auto target = named ? appLocked(*appName) : frontmost();
    if (!target)
        return "error: no running app named '" + (named ? *appName : std::string("frontmost")) +
               "' — call ui_apps to list.";
    if (!backend_->trusted())
        return "error: Accessibility permission not granted. The desktop gates reading another app's UI tree behind "
               "its accessibility bus (AT-SPI) → Settings → Accessibility. Enable assistive technologies there "
               "(one-time), then retry. (target: " +
               nameOr(target->name, "?") + " pid " + std::to_string(target->pid) + ")";
    const auto root = backend_->applicationElement(target->pid);
    if (!root)
        return "error: no running app named '" + nameOr(target->name, "?") + "' — call ui_apps to list.";

    DumpCounter counter;
    std::set<std::string> visited;
    json::Value document = json::Value::object();
    // One counter and one visited set span the whole dump. So nodesSerialized is the total
    // written, and truncatedAtNodeCap appears only when some child was cut for the cap.
    document["ui"] = serialize(*backend_, *root, 0, maxDepth, maxNodes, counter, visited);
    document["application"] = target->name.value_or("");
    document["pid"] = target->pid;
    document["nodesSerialized"] = counter.count;
    if (counter.truncated) document["truncatedAtNodeCap"] = maxNodes;

    const std::string text = writeSortedJSON(document, pretty);
    // A maxChars below 1 turns the cap off. Otherwise the text is cut by graphemes and a note is
    // appended, so the result can run past maxChars by the note's length.
    if (maxChars >= 1 && text::graphemeCount(text) > size_t(maxChars))
        return text::graphemePrefix(text, size_t(maxChars)) + "\n…[UI map truncated at " + std::to_string(maxChars) +
               " chars — narrow with a specific app or re-dump]";
    return text;
}

// Takes no lock itself. Callers hold mutex_ across the search and the action that follows, so the
// found element is used before any other call reaches the backend.
ComputerUse::Located ComputerUse::locate(const std::optional<std::string>& appName,
                                         const std::optional<std::string>& role, const std::string& title) {
    backend_->setMessagingTimeout(messagingTimeout);
    // Only an absent name means the frontmost app: a misspelt one must not
    // press or type into whatever happens to be in front.
    const bool named = appName && !appName->empty();
    const auto target = named ? appLocked(*appName) : frontmost();
    if (!target)
        return {std::nullopt, std::nullopt,
                "error: no running app named '" + (named ? *appName : std::string("frontmost")) + "'."};
    if (!backend_->trusted())
        return {std::nullopt, std::nullopt,
                "error: Accessibility permission not granted (Settings → Accessibility → enable assistive "
                "technologies)."};
    const std::string appLabel = nameOr(target->name, "?");
    const auto root = backend_->applicationElement(target->pid);
    std::vector<Match> matches;
    if (root) {
        int budget = searchBudget;
        std::set<std::string> visited;
        collect(*backend_, *root, role, title, 0, budget, visited, matches);
    }
    std::vector<Match> candidates;
    // Exact matches win over partial ones. Searching "Save" among "Save" and "Save As…" leaves
    // only "Save" and succeeds. Two partial matches such as "Save As…" and "Save All" with no
    // exact one are ambiguous.
    for (const auto& match : matches)
        if (match.exact) candidates.push_back(match);
    if (candidates.empty()) candidates = std::move(matches);

    if (candidates.empty())
        return {std::nullopt, std::nullopt,
                "error: no " + role.value_or("element") + " matching '" + title + "' in " + appLabel +
                    ". Call ui_dump to see what's there."};
    // An ambiguous search acts on nothing. The message names at most the first eight candidates
    // but gives the full count.
    if (candidates.size() > 1) {
        std::string listed;
        for (size_t i = 0; i < candidates.size() && i < 8; ++i) {
            if (i) listed += "; ";
            listed += candidates[i].role + " '" + candidates[i].title + "'";
        }
        return {std::nullopt, std::nullopt,
                "error: '" + title + "' is ambiguous in " + appLabel + " — " + std::to_string(candidates.size()) +
                    " matches: " + listed + ". Re-issue with an exact title."};
    }
    return {target, candidates.front().element, {}};
}

std::string ComputerUse::click(const std::optional<std::string>& appName, const std::optional<std::string>& role,
                               const std::string& title) {
    std::lock_guard lock(mutex_);
    auto found = locate(appName, role ? role : std::optional<std::string>("AXButton"), title);
    if (!found.element) return found.failure;
    const auto actions = backend_->actions(*found.element);
    bool pressable = false;
    // Only the press action is used, even when the element offers others. Without it, the call
    // fails instead of firing something else.
    for (const auto& action : actions) pressable = pressable || action == "AXPress";
    if (!pressable) {
        std::string available;
        for (const auto& action : actions) available += (available.empty() ? "" : ", ") + action;
        return "error: '" + title + "' has no press action (available: " +
               (available.empty() ? std::string("none/unreadable") : available) + "). Not firing a different action.";
    }
    const int code = backend_->performAction(*found.element, "AXPress");
    if (code != axerror::success)
        return "error: press failed (AXError " + std::to_string(code) + ") on '" + title + "'.";
    return "ok: pressed '" + title + "' in " + nameOr(found.app->name, "?");
}

std::string ComputerUse::setValue(const std::optional<std::string>& appName, const std::optional<std::string>& role,
                                  const std::string& title, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto found = locate(appName, role ? role : std::optional<std::string>("AXTextField"), title);
    if (!found.element) return found.failure;
    const int code = backend_->setValue(*found.element, value);
    if (code != axerror::success)
        return "error: set value failed (AXError " + std::to_string(code) + ") on '" + title +
               "' — field may be read-only.";
    return "ok: set value of '" + title + "' in " + nameOr(found.app->name, "?");
}

std::string ComputerUse::placeWindow(const std::string& appName, double x, double y, double w, double h) {
    std::lock_guard lock(mutex_);
    backend_->setMessagingTimeout(messagingTimeout);
    const auto target = appLocked(appName);
    if (!target) return "error: no running app named '" + appName + "'.";
    if (!backend_->trusted())
        return "error: Accessibility permission not granted (enable assistive technologies in Settings).";
    const auto root = backend_->applicationElement(target->pid);
    // The focused window is preferred. Failing that, the first direct child of the app whose role
    // is AXWindow is used.
    std::optional<AXElement> window = root ? backend_->focusedWindow(*root) : std::nullopt;
    if (!window && root)
        for (const auto& child : backend_->children(*root))
            if (backend_->stringAttribute(child, "AXRole") == "AXWindow") {
                window = child;
                break;
            }
    if (!window) return "error: " + appName + " has no accessible window.";

    const auto frame = visibleFrame_ ? visibleFrame_() : std::nullopt;
    if (!frame) return "error: no main screen.";
    // The screen's frame is already measured from the top left, like window
    // positions, so the fraction y counts down from the visible area's top.
    const AXPoint position{frame->x + x * frame->w, frame->y + y * frame->h};
    const AXSize size{w * frame->w, h * frame->h};
    const auto px = integral(position.x), py = integral(position.y);
    const auto pw = integral(size.w), ph = integral(size.h);
    if (!px || !py || !pw || !ph) return "error: could not build AXValue geometry.";

    const auto [positionCode, sizeCode] =
        backend_->setFrame(*window, target->pid, AXPoint{double(*px), double(*py)}, AXSize{double(*pw), double(*ph)});
    // The backend reports position and size separately. Both must succeed, and either failing
    // returns both codes.
    if (positionCode == axerror::success && sizeCode == axerror::success)
        return "ok: placed " + appName + " window at " + std::to_string(*px) + "," + std::to_string(*py) + " size " +
               std::to_string(*pw) + "×" + std::to_string(*ph);
    return "error: window placement failed (pos AXError " + std::to_string(positionCode) + ", size AXError " +
           std::to_string(sizeCode) + ").";
}

} // namespace vivirov
