/*
 * Allocates a page-aligned buffer and tries to pin it in RAM with mlock. Outside strict mode a
 * failed lock is only recorded. In strict mode a refusal caused by the memlock rlimit leads to
 * locking what still fits. Other refusals free the buffer and throw UvmSetupError, after printing
 * a framed banner to stderr for EAGAIN or ENOMEM, or logging a line otherwise. The destructor
 * unlocks exactly what was locked and frees what it owns.
 */
#include "vm_cabi_v2/experts/locked_arena.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/engine_log.h"
#include "vm_cabi_v2/experts/expert_slice.h"

namespace vm {

namespace {

constexpr int kWidth = 76; // frame width in columns
const char* kRed = "\x1b[1;31m";
const char* kReset = "\x1b[0m";

// Builds a horizontal border: a corner, kWidth−2 border glyphs and a corner, which is 76 columns
// wide.
std::string rule(const char* left, const char* right) {
    std::string s = std::string(kRed) + left;
    for (int i = 0; i < kWidth - 2; ++i) s += "═";
    return s + right + kReset + "\n";
}

// Columns of a text: code points outside escape sequences.
size_t columns(const std::string& s) {
    size_t n = 0;
    // An ESC byte skips everything up to and including the next 'm'. Other bytes count unless they
    // are UTF-8 continuation bytes, so "\x1b[33mab\x1b[0m" counts as 2.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0x1b) {
            while (i < s.size() && s[i] != 'm') ++i;
            continue;
        }
        if ((uint8_t(s[i]) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// A content line: the frame, a blank, `styled`, blanks up to the right frame.
std::string line(const std::string& styled) {
    const size_t visible = columns(styled);
    std::string s = std::string(kRed) + "║" + kReset + " " + styled;
    // Pads with 73−visible blanks, so the blank, the text and the padding fill exactly kWidth−2
    // columns. Text of 73 or more columns gets no padding and pushes the right frame outward.
    for (size_t i = visible + 1; i < size_t(kWidth - 2); ++i) s += ' ';
    return s + kRed + "║" + kReset + "\n";
}

std::string plain(const std::string& t) { return line(t); }

std::string span(const char* code, const std::string& t) { return std::string("\x1b[") + code + "m" + t + kReset; }

// Bytes this process has locked already (VmLck), 0 when unknown.
uint64_t locked_now() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

} // namespace

bool lock_refused_by_limit(int err, size_t size, uint64_t* limit) {
    // This returns true only for these errnos, with a finite soft RLIMIT_MEMLOCK, and when the
    // request plus the already-locked bytes exceed it. For example, with an 8 MiB limit, 6 MiB
    // already locked and a 4 MiB request, 10 > 8, so it returns true and *limit becomes 8 MiB.
    if (err != ENOMEM && err != EPERM && err != EAGAIN) return false;
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_MEMLOCK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return false;
    if (uint64_t(size) + locked_now() <= uint64_t(rl.rlim_cur)) return false;
    if (limit) *limit = uint64_t(rl.rlim_cur);
    return true;
}

std::string saturation_banner(int err, size_t size) {
    char buf[160];
    std::string out = "\n" + rule("╔", "╗");
    const std::string title = "VIVIROV-VIZIVURAD: PHYSICAL MEMORY SATURATION — mlock() DENIED";
    out += line(span("1;37", title));
    out += rule("╠", "╣");
    std::snprintf(buf, sizeof buf, "errno=%d (%s)", err, err == EAGAIN ? "EAGAIN" : "ENOMEM");
    out += line(span("33", buf));
    char gib[64], bytes[64];
    std::snprintf(gib, sizeof gib, "%.2f GiB", double(size) / 1073741824.0);
    std::snprintf(bytes, sizeof bytes, " (%zu bytes)", size);
    const std::string req = "Requested wired ring: ";
    out += line(req + span("1;36", gib) + bytes);
    out += plain("");
    const std::string cause = " Linux physical RAM is saturated. The kernel refused to";
    out += line(span("1;37", "ROOT CAUSE:") + cause);
    out += plain("lock this region without swapping other processes out. This is NOT");
    out += line("the " + span("2", "ulimit -l") + " limit refusing it — it is physical memory pressure.");
    out += plain("");
    out += line(span("1;37", "FIX (choose one):"));
    const std::string i1 = " Close memory-heavy apps (IDEs, browsers, Node, Python).";
    out += line("  " + span("1;32", "1.") + i1);
    const std::string i2 = " Or drop the page cache: ", c2 = "sudo sysctl vm.drop_caches=3", t2 = " (then retry)";
    out += line("  " + span("1;32", "2.") + i2 + span("1;36", c2) + t2);
    const std::string i3 = " Or start with ", c3 = "VIVIROV_SKIP_MLOCK=1", t3 = " (ring left unlocked).";
    out += line("  " + span("1;32", "3.") + i3 + span("1;36", c3) + t3);
    out += rule("╚", "╝");
    return out + "\n";
}

LockedArena::LockedArena(size_t n, bool, bool strict) {
    void* p = nullptr;
    // An allocation failure leaves base null and throws nothing. With n = 0, kAlign bytes are
    // still allocated so a valid pointer exists, but size stays 0.
    if (::posix_memalign(&p, kAlign, n ? n : kAlign) != 0) return;
    base = p;
    size = n;
    owned = true;
    ::madvise(base, n, MADV_WILLNEED);
    mlock_rc = ::mlock(base, n);
    if (mlock_rc != 0) mlock_errno = errno;
    // Non-strict arenas keep running unlocked, with mlock_rc and mlock_errno left for callers to
    // inspect.
    if (mlock_rc == 0 || !strict) return;
    const int err = mlock_errno;
    if (lock_refused_by_limit(err, n, &limit_bytes)) {
        // Lock what the limit still allows; the rest of the arena stays
        // unlocked.
        over_limit = true;
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        const uint64_t held = locked_now();
        // Room is the limit minus what is already locked, rounded down to whole pages. In the
        // example above that is 2 MiB, locked from the start of the arena. No partial lock is
        // attempted when room is 0 or covers the whole request.
        const uint64_t room = limit_bytes > held ? (limit_bytes - held) / page * page : 0;
        if (room > 0 && room < n && ::mlock(base, size_t(room)) == 0) locked_bytes = room;
        return;
    }
    // Every strict failure other than the limit case frees the buffer before throwing, so the
    // destructor sees a null base and does nothing.
    std::free(base);
    base = nullptr;
    if (err == EAGAIN || err == ENOMEM) {
        const std::string banner = saturation_banner(err, n);
        (void)!::write(STDERR_FILENO, banner.data(), banner.size());
        throw UvmSetupError("LockedArena: mlock refused (" + std::string(err == EAGAIN ? "EAGAIN" : "ENOMEM") +
                            ") under strict_wire");
    }
    char msg[256];
    std::snprintf(msg, sizeof msg,
                  "[FATAL] LockedArena: mlock(%zu B) failed (errno=%d) under strict_wire — refusing to rely on "
                  "swap (guarantees panic). Aborting.",
                  n, err);
    log_line("%s", msg);
    throw UvmSetupError(msg);
}

LockedArena::~LockedArena() {
    if (!base) return;
    // A full lock releases size bytes, and a partial lock releases only locked_bytes. The buffer
    // is freed only when the arena owns it.
    if (mlock_rc == 0) ::munlock(base, size);
    else if (locked_bytes > 0) ::munlock(base, size_t(locked_bytes));
    if (owned) std::free(base);
}

} // namespace vm
