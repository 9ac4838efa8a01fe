#include "tkg_import.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tkg.h"
#include "tkg_error.h"
#include "tkg_store.h"

namespace tkg {
namespace detail {
namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The first closer at or after a position, remembered while it still lies
// ahead, so a note full of unclosed openers is scanned in linear time.
// Positions asked for only grow.
struct Closer {
    std::string_view body;
    std::string_view token;
    bool searched = false;
    size_t at = std::string_view::npos;

    size_t from(size_t pos) {
        if (!searched || (at != std::string_view::npos && at < pos)) {
            at = body.find(token, pos);
            searched = true;
        }
        return at;
    }
};

std::string_view lastComponent(std::string_view s) {
    const size_t slash = s.find_last_of("/\\");
    return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

} // namespace

std::string stem_key(std::string_view s) {
    s = lastComponent(s);
    const size_t dot = s.rfind('.');
    if (dot != std::string_view::npos) s = s.substr(0, dot);
    return lowered(s);
}

std::string name_key(std::string_view s) {
    std::string key = lowered(lastComponent(s));
    if (key.size() >= 3 && key.compare(key.size() - 3, 3, ".md") == 0) key.resize(key.size() - 3);
    return key;
}

bool ends_with_attachment(std::string_view s) {
    static constexpr std::string_view ext[] = {".png", ".jpg", ".jpeg", ".gif", ".svg", ".pdf",
                                               ".webp", ".mp4", ".mov", ".mp3", ".excalidraw"};
    for (std::string_view e : ext)
        if (s.size() >= e.size() && s.substr(s.size() - e.size()) == e) return true;
    return false;
}

std::string_view trim(std::string_view s) {
    static constexpr std::string_view ws = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

void scan_links(std::string_view body, const ImportOptions& options, ImportStats& stats,
                const std::function<void(std::string_view, bool)>& sink) {
    const size_t limit = size_t(std::min<uint64_t>(options.scan_limit, body.size()));
    if (limit < 2) return;
    constexpr size_t npos = std::string_view::npos;
    Closer wikiCloser{body, "]]"};
    Closer mdCloser{body, ")"};
    // Next '[' and ']' at or after p, each found with memchr and kept until
    // passed: far faster than testing every byte against both.
    size_t nextOpen = 0, nextClose = 0;
    bool haveOpen = false, haveClose = false;
    auto findByte = [&](char c, size_t from) {
        const void* hit = std::memchr(body.data() + from, c, limit - from);
        return hit ? size_t(static_cast<const char*>(hit) - body.data()) : limit;
    };
    size_t p = 0;
    while (p + 1 < limit) {
        if (!haveOpen || nextOpen < p) nextOpen = findByte('[', p), haveOpen = true;
        if (!haveClose || nextClose < p) nextClose = findByte(']', p), haveClose = true;
        p = std::min(nextOpen, nextClose);
        if (p + 1 >= limit) break;
        const char a = body[p], b = body[p + 1];
        if (a == '[' && b == '[') {
            const size_t from = p + 2;
            const size_t close = wikiCloser.from(from);
            if (close == npos || close > limit) {
                p += 2;
                continue;
            }
            std::string_view inner = body.substr(from, close - from);
            inner = trim(inner.substr(0, std::min(inner.find_first_of("#|"), inner.size())));
            if (!inner.empty()) {
                ++stats.wiki_links;
                if (ends_with_attachment(lowered(inner)))
                    ++stats.attachment_links;
                else
                    sink(inner, true);
            }
            p = close + 2;
            continue;
        }
        if (a == ']' && b == '(' && options.follow_markdown_links) {
            const size_t from = p + 2;
            const size_t close = mdCloser.from(from);
            if (close == npos || close > limit) {
                p += 2;
                continue;
            }
            std::string_view target = trim(body.substr(from, close - from));
            p = close + 1;
            if (target.empty() || target.find("://") != npos || target.front() == '#') continue;
            // "note.md#heading" and "note.md?plain=1" name the note itself.
            target = trim(target.substr(0, std::min(target.find_first_of("#?"), target.size())));
            if (target.size() >= 3 && lowered(target.substr(target.size() - 3)) == ".md") {
                ++stats.markdown_links;
                sink(target, false);
            }
            continue;
        }
        ++p;
    }
}

} // namespace detail

namespace {

// A note as the import keeps it: only what goes into the file and the link
// targets found in it, so the vault's text is never held whole.
struct Note {
    std::string title;
    std::string excerpt;
    std::string folder;   // the note's folder, relative to the vault, "" at its root
    size_t firstLink = 0; // into Links::spans
    size_t linkCount = 0;
};

// Link targets of every note, back to back.
struct Links {
    std::string bytes;
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<bool> markdown; // a Markdown link, which names a path; else a wiki link
    std::string_view at(size_t i) const { return std::string_view(bytes).substr(spans[i].first, spans[i].second); }
};

// Reads at most `limit` bytes from the start of a note: nothing past what is
// scanned is ever held. False when the note cannot be opened or read, or is
// larger than `sizeLimit`.
bool readStart(const std::filesystem::path& path, uint64_t limit, uint64_t sizeLimit, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > sizeLimit) {
        ::close(fd);
        return false;
    }
    out.resize(size_t(std::min<uint64_t>(limit, uint64_t(st.st_size))));
    size_t done = 0;
    bool ok = true;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        done += size_t(n);
    }
    out.resize(done);
    ::close(fd);
    return ok;
}

// A title is one line: the related-notes list joins titles with line feeds.
std::string oneLine(std::string title) {
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return title;
}

bool isMarkdown(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".md";
}

using KeyIndex = std::unordered_map<std::string, uint32_t>;

// A link names the note whose exact name it gives; failing that, the note
// whose name it gives once a trailing extension is dropped.
const uint32_t* resolve(const KeyIndex& index, std::string_view target) {
    auto it = index.find(detail::name_key(target));
    if (it == index.end()) it = index.find(detail::stem_key(target));
    return it == index.end() ? nullptr : &it->second;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Where a Markdown link points inside the vault: relative to the note's
// folder, or to the vault's root when it starts with '/'; empty when it
// climbs out of the vault.
std::string vaultPath(std::string_view folder, std::string_view target) {
    const std::string decoded = percentDecoded(target);
    const std::filesystem::path joined = !decoded.empty() && decoded.front() == '/'
                                             ? std::filesystem::path(decoded.substr(1))
                                             : std::filesystem::path(std::string(folder)) / decoded;
    const std::string normal = joined.lexically_normal().generic_string();
    if (normal.empty() || normal == ".." || normal.starts_with("../")) return {};
    return normal;
}

// A Markdown link names a file, and only that file: a link to a README.md
// missing from the note's own folder is broken, never the vault's root
// README by its name. Wiki links name notes, by the name rules.
struct Resolver {
    const KeyIndex& paths; // vault-relative path of every note
    const std::vector<Note>& notes;
    const Links& links;

    const uint32_t* operator()(const KeyIndex& names, uint32_t from, size_t link) const {
        const std::string_view target = links.at(link);
        if (!links.markdown[link]) return resolve(names, target);
        auto it = paths.find(vaultPath(notes[from].folder, target));
        return it == paths.end() ? nullptr : &it->second;
    }
};

// Whether a line (indent taken off) underlines the paragraph above it as a
// setext heading: a run of '=' or of '-', then nothing but blanks.
bool isSetextUnderline(std::string_view line) {
    line = detail::trim(line);
    return !line.empty() && (line.find_first_not_of('=') == std::string_view::npos ||
                             line.find_first_not_of('-') == std::string_view::npos);
}

// Whether a line opens a block that no underline turns into a heading.
bool opensOtherBlock(std::string_view line) {
    if (line.empty()) return false;
    const char c = line[0];
    if (c == '>' || c == '#' || c == '|') return true;
    if ((c == '-' || c == '*' || c == '+') && (line.size() == 1 || line[1] == ' ' || line[1] == '\t')) return true;
    size_t digits = 0;
    while (digits < line.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    return digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')');
}

// Where the text starts after YAML front matter ("---" lines around it at
// the very top); 0 without any. Its last key is no heading.
size_t afterFrontMatter(std::string_view text) {
    if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return 0;
    size_t pos = text.find('\n') + 1;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = detail::trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line == "---" || line == "...") return std::min(pos, text.size());
    }
    return 0; // never closed: not front matter
}

// The text of a note's first heading that names it, outside code fences
// and front matter: a level-one heading ("# Title") or a paragraph
// underlined with "===" or "---" (lines joined by blanks); empty when it
// has none.
std::string firstHeading(std::string_view text) {
    bool fenced = false;
    std::string paragraph;
    size_t pos = afterFrontMatter(text);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t indent = 0;
        while (indent < line.size() && indent < 3 && line[indent] == ' ') ++indent;
        line.remove_prefix(indent);
        if (line.starts_with("```") || line.starts_with("~~~")) {
            fenced = !fenced;
            paragraph.clear();
            continue;
        }
        if (fenced) continue;
        if (line.size() >= 2 && line[0] == '#' && (line[1] == ' ' || line[1] == '\t')) {
            std::string_view title = detail::trim(line.substr(2));
            while (!title.empty() && title.back() == '#') title.remove_suffix(1);
            title = detail::trim(title);
            if (!title.empty()) return std::string(title);
        }
        if (!paragraph.empty() && isSetextUnderline(line)) return paragraph;
        const std::string_view words = detail::trim(line);
        if (words.empty() || opensOtherBlock(line) || isSetextUnderline(line)) {
            paragraph.clear();
            continue;
        }
        if (!paragraph.empty()) paragraph += ' ';
        paragraph += words;
    }
    return {};
}

std::string temporaryPath(const std::string& out_path) {
    static std::atomic<uint64_t> counter{0};
    return out_path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Removes the temporary files that earlier imports into `out_path` left
// behind when their process died mid-way. A file whose process still runs
// may be another importer's work in progress and stays.
void removeLeftovers(const std::string& out_path) {
    namespace fs = std::filesystem;
    const fs::path out(out_path);
    const std::string prefix = out.filename().string() + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(out.has_parent_path() ? out.parent_path() : fs::path("."), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            !std::all_of(rest.begin(), rest.begin() + long(dash), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == long(getpid())) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        fs::remove(it->path(), removeError);
    }
}

bool build(const std::vector<Note>& notes, const Links& links, KeyIndex& index, const KeyIndex& paths,
           const std::string& path, const ImportOptions& options, ImportStats& stats, std::string& err) {
    const Resolver resolveLink{paths, notes, links};
    // Sizing: the file is created once at its final size.
    std::unordered_set<std::string> unresolved;
    if (options.create_stubs)
        for (uint32_t id = 0; id < notes.size(); ++id)
            for (size_t l = notes[id].firstLink; l < notes[id].firstLink + notes[id].linkCount; ++l)
                if (!resolveLink(index, id, l)) unresolved.insert(detail::stem_key(links.at(l)));
    Capacity capacity;
    capacity.nodes = notes.size() + unresolved.size() + 16;
    capacity.edges = links.spans.size() + 16;
    capacity.string_bytes = 4096;
    for (const Note& note : notes) capacity.string_bytes += note.title.size() + note.excerpt.size() + 2;
    for (const std::string& key : unresolved) capacity.string_bytes += key.size() + 1;

    Store store;
    if (!store.create(path, capacity, err)) return false;
    for (const Note& note : notes) {
        std::unique_lock guard(store.lock);
        if (store.addNode_unlocked(note.title, note.excerpt, NODE_NOTE, 0, err) < 0) return false;
    }
    stats.nodes = store.header()->node_count;

    std::unordered_set<uint32_t> linked;
    bool stubFailed = false;
    for (uint32_t id = 0; id < notes.size() && !stubFailed; ++id) {
        linked.clear();
        for (size_t l = notes[id].firstLink; l < notes[id].firstLink + notes[id].linkCount && !stubFailed; ++l) {
            const std::string_view target = links.at(l);
            uint32_t to = 0;
            if (const uint32_t* found = resolveLink(index, id, l)) {
                to = *found;
            } else if (!options.create_stubs) {
                ++stats.unresolved_links;
                continue;
            } else {
                const std::string key = detail::stem_key(target);
                std::unique_lock guard(store.lock);
                const int64_t stub = store.addNode_unlocked(key, {}, NODE_STUB, 0, err);
                if (stub < 0) {
                    stubFailed = true;
                    continue;
                }
                to = uint32_t(stub);
                index.emplace(key, to);
            }
            if (to == id) {
                ++stats.self_links;
                continue;
            }
            if (!linked.insert(to).second) {
                ++stats.duplicate_links;
                continue;
            }
            std::string ignored;
            if (store.addEdge(id, to, 1.0f, EDGE_LINK, 0, ignored)) ++stats.edges;
        }
    }
    if (stubFailed) return false;
    stats.nodes = store.header()->node_count;
    if (!store.finalizeAdjacency(err)) return false;
    store.flushAsync();
    store.close();
    return true;
}

} // namespace

bool importVault(const std::string& vault_dir, const std::string& out_path, const ImportOptions& options,
                 ImportStats& stats, std::string& err, std::vector<std::string>* notePaths) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(vault_dir, ec)) {
        err = "vault dir not found: " + vault_dir;
        return false;
    }
    std::vector<Note> notes;
    notes.reserve(8192);
    Links links;
    KeyIndex index;
    KeyIndex paths;
    std::string text;
    // Every entry's path begins with the vault's own, as given.
    const std::string root = vault_dir.ends_with('/') ? vault_dir : vault_dir + '/';
    fs::recursive_directory_iterator it(vault_dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError) || typeError || !isMarkdown(entry.path())) continue;
        if (!readStart(entry.path(), std::max(options.scan_limit, options.excerpt_bytes), options.note_limit, text)) {
            ++stats.skipped_notes;
            continue;
        }
        stats.bytes_read += text.size();
        Note note;
        // Its label: the heading, else (below) the file's name, or its path
        // where other notes share that name.
        note.title = oneLine(firstHeading(text));
        note.excerpt = text.substr(0, size_t(std::min<uint64_t>(options.excerpt_bytes, text.size())));
        const fs::path relative = entry.path().generic_string().substr(root.size());
        note.folder = relative.parent_path().generic_string();
        note.firstLink = links.spans.size();
        detail::scan_links(text, options, stats, [&](std::string_view target, bool wiki) {
            links.spans.emplace_back(links.bytes.size(), target.size());
            links.markdown.push_back(!wiki);
            links.bytes.append(target);
        });
        paths.emplace(relative.generic_string(), uint32_t(notes.size()));
        note.linkCount = links.spans.size() - note.firstLink;
        if (!index.emplace(detail::stem_key(entry.path().filename().string()), uint32_t(notes.size())).second)
            ++stats.duplicate_stems;
        notes.push_back(std::move(note));
    }
    stats.files = notes.size();
    {
        std::unordered_map<std::string, int> stemUses;
        for (const auto& [path, id] : paths) ++stemUses[detail::stem_key(path)];
        for (const auto& [path, id] : paths) {
            Note& note = notes[id];
            if (!note.title.empty()) continue;
            note.title = oneLine(stemUses[detail::stem_key(path)] > 1 ? path : fs::path(path).stem().string());
        }
    }
    if (notes.empty()) {
        err = "no .md files under " + vault_dir;
        return false;
    }
    removeLeftovers(out_path);
    const std::string tmp = temporaryPath(out_path);
    if (!build(notes, links, index, paths, tmp, options, stats, err)) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), out_path.c_str()) != 0) {
        err = std::string("rename: ") + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    if (notePaths) {
        notePaths->assign(notes.size(), {});
        for (const auto& [path, id] : paths) (*notePaths)[id] = path;
    }
    return true;
}

} // namespace tkg

extern "C" int32_t tkg_import_vault(const char* vault_dir, const char* out_path, tkg_import_stats* stats,
                                    char* err, int32_t err_len) {
    return tkg_import_vault_notes(vault_dir, out_path, stats, nullptr, nullptr, err, err_len);
}

extern "C" int32_t tkg_import_vault_notes(const char* vault_dir, const char* out_path, tkg_import_stats* stats,
                                          tkg_note_path_fn on_note, void* ctx, char* err, int32_t err_len) {
    if (!vault_dir || !out_path) {
        tkg::copyError("null arg", err, err_len);
        return -1;
    }
    tkg::ImportStats s;
    std::string message;
    std::vector<std::string> notePaths;
    bool ok = false;
    try {
        ok = tkg::importVault(vault_dir, out_path, tkg::ImportOptions{}, s, message, on_note ? &notePaths : nullptr);
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (!ok) {
        tkg::copyError(message, err, err_len);
        return -1;
    }
    if (stats) {
        stats->files = uint32_t(s.files);
        stats->nodes = uint32_t(s.nodes);
        stats->edges = uint32_t(s.edges);
        stats->wiki_links = uint32_t(s.wiki_links);
        stats->markdown_links = uint32_t(s.markdown_links);
        stats->unresolved_links = uint32_t(s.unresolved_links);
        stats->self_links = uint32_t(s.self_links);
        stats->duplicate_stems = uint32_t(s.duplicate_stems);
        stats->skipped_notes = uint32_t(s.skipped_notes);
    }
    for (uint32_t id = 0; on_note && id < notePaths.size(); ++id) on_note(ctx, id, notePaths[id].c_str());
    return 0;
}
