#include "VivirovVizivurad/Core/HostTools/SandboxSyscallFilter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/sched.h>
#include <map>
#include <mutex>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VivirovKit/Support/Paths.h"

namespace vivirov {

namespace {

// Calls that reach past the sandbox: namespaces, mounts, keyrings, other
// processes' memory, kernel interfaces an unprivileged command has no use for.
constexpr const char* kRefused[] = {
    "unshare", "setns", "mount", "umount", "umount2", "pivot_root", "chroot", "open_tree", "move_mount",
    "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr",
    "keyctl", "add_key", "request_key",
    "ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_getfd",
    "io_uring_setup", "io_uring_enter", "io_uring_register",
    "bpf", "perf_event_open", "userfaultfd", "kexec_load", "kexec_file_load", "init_module", "finit_module",
    "delete_module", "acct", "quotactl", "syslog", "uselib"};

// The namespace flags of clone: a command makes no namespace of its own.
constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWUSER, CLONE_NEWNS,  CLONE_NEWPID,   CLONE_NEWNET,
                                             CLONE_NEWIPC,  CLONE_NEWUTS, CLONE_NEWCGROUP};

std::string build(bool allowLocalSockets) {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return {};
    bool ok = true;
    auto refuse = [&](int call, int error, unsigned count = 0, const scmp_arg_cmp* args = nullptr) {
        if (call == __NR_SCMP_ERROR) return; // not on this architecture
        ok = ok && ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(error), call, count, args) == 0;
    };
    for (const char* name : kRefused) refuse(::seccomp_syscall_resolve_name(name), EPERM);
    for (unsigned long flag : kNamespaceFlags) {
        const scmp_arg_cmp masked = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
        refuse(::seccomp_syscall_resolve_name("clone"), EPERM, 1, &masked);
    }
    // clone3 passes its flags in memory, out of the filter's sight: the C
    // library falls back to clone when it is missing.
    refuse(::seccomp_syscall_resolve_name("clone3"), ENOSYS);
    // No keys pushed into a terminal's input, no console switching.
    for (unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
        const scmp_arg_cmp is = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, request);
        refuse(::seccomp_syscall_resolve_name("ioctl"), EPERM, 1, &is);
    }
    if (!allowLocalSockets) {
        const scmp_arg_cmp local = SCMP_A0(SCMP_CMP_EQ, AF_UNIX);
        refuse(::seccomp_syscall_resolve_name("socket"), SandboxSyscallFilter::localSocketError, 1, &local);
    }

    std::string out;
    if (ok) {
        // Exported through a memory file: libseccomp writes only to a descriptor.
        const int fd = ::memfd_create("sandbox-filter", MFD_CLOEXEC);
        if (fd >= 0 && ::seccomp_export_bpf(filter, fd) == 0) {
            const off_t size = ::lseek(fd, 0, SEEK_END);
            out.resize(size > 0 ? static_cast<size_t>(size) : 0);
            if (::pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) out.clear();
        }
        if (fd >= 0) ::close(fd);
    }
    ::seccomp_release(filter);
    return out;
}

} // namespace

std::string SandboxSyscallFilter::program(bool allowLocalSockets) { return build(allowLocalSockets); }

std::optional<std::string> SandboxSyscallFilter::file(const std::string& folder, bool allowLocalSockets) {
    static std::mutex lock;
    static std::map<std::pair<std::string, bool>, std::string> written;
    std::lock_guard guard(lock);
    auto& path = written[{folder, allowLocalSockets}];
    if (!path.empty() && ::access(path.c_str(), R_OK) == 0) return path;
    const std::string bytes = program(allowLocalSockets);
    if (bytes.empty() || !paths::ensureDirectory(folder)) return std::nullopt;
    const std::string target = folder + (allowLocalSockets ? "/filter-local-sockets.bpf" : "/filter.bpf");
    // Written whole under another name, then renamed: a command starting
    // meanwhile never reads half a filter.
    const std::string partial = target + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    const bool complete = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!complete || std::rename(partial.c_str(), target.c_str()) != 0) {
        ::unlink(partial.c_str());
        return std::nullopt;
    }
    path = target;
    return path;
}

} // namespace vivirov
