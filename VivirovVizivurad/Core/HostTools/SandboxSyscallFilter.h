#pragma once
#include <optional>
#include <string>

namespace vivirov {

// The system calls a contained command is refused, as a filter bubblewrap
// loads (`--seccomp FD`) just before it starts the command:
// - socket(AF_UNIX, …), so no local socket that the command did not make is
//   reachable, wherever it lies and whenever it appears (socketpair and
//   inherited pipes keep working); only when the user allows local sockets
//   is it let through;
// - whatever would give back a capability or leave the sandbox's view: new
//   namespaces (unshare, setns, the namespace flags of clone), mounts of any
//   kind, keyrings, ptrace, io_uring, bpf, perf events, kernel modules, and
//   keys pushed into a terminal.
// Refused calls fail with an error; calls of another architecture's ABI kill
// the command.
class SandboxSyscallFilter {
public:
    // The error socket(AF_UNIX) gets: "Address family not supported by
    // protocol", which names what is missing.
    static constexpr int localSocketError = 97; // EAFNOSUPPORT

    // The filter as the classic BPF program bubblewrap reads; empty when
    // libseccomp cannot build it.
    static std::string program(bool allowLocalSockets);
    // The program written (once per process and variant) to a file in
    // `folder`, readable only by its owner; none when it cannot be.
    static std::optional<std::string> file(const std::string& folder, bool allowLocalSockets);

    SandboxSyscallFilter() = delete;
};

} // namespace vivirov
