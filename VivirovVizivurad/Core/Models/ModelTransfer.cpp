/*
 * Downloads one model file into a temporary file in the partial folder and moves it to its
 * destination only when it is whole. The loop retries while the hub cannot be reached, restarting
 * from an empty file, until the session's resource timeout; other errors end the transfer. A
 * finished body must have a success status, the announced length and the GGUF header, and is
 * synced before a rename places it, or before a copy-and-rename when the destination is on another
 * file system. PartialFile closes and removes the temporary file on every return that does not
 * place it.
 */
#include "VivirovVizivurad/Core/Models/ModelTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Paths.h"

namespace vivirov {

namespace {

using Kind = ModelTransfer::Outcome::Kind;

// Builds a failed outcome carrying the message shown to the user.
ModelTransfer::Outcome failed(std::string why) { return {Kind::failed, std::move(why)}; }

std::string transportFailure(const TransportError& error) {
    switch (error.code()) {
    case TransportError::Code::cannotConnect: return "Could not reach the model hub.";
    case TransportError::Code::timedOut: return "The model hub stopped sending data (timed out).";
    case TransportError::Code::connectionLost: return "The connection to the model hub was lost part-way.";
    // Other transport errors get a general message with the error's own text.
    default: return std::string("The download failed: ") + error.what();
    }
}

// The partial file: removed when the transfer ends without placing it.
struct PartialFile {
    std::string path;
    int fd = -1;
    ~PartialFile() {
        if (fd >= 0) ::close(fd);
        // The path is cleared after a successful rename, so only a file that was never placed is
        // removed.
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// Copies the finished file into the destination's folder and renames it
// into place there, for a models folder on another file system (which a
// rename cannot reach): the destination is still replaced in one step, and
// a failed copy leaves nothing behind. Returns 0 or the errno.
int placeAcrossFileSystems(int source, const std::string& destination) {
    const auto slash = destination.rfind('/');
    // The copy goes into the destination's own folder so the final rename stays on one file
    // system; a destination without a slash uses the current folder.
    std::string pattern = (slash == std::string::npos ? std::string(".") : destination.substr(0, slash)) +
                          "/.download-XXXXXX";
    // mkstemp fills in the X's in place, so pattern then holds the real name for the rename and
    // unlink below.
    const int target = ::mkstemp(pattern.data());
    if (target < 0) return errno;
    int error = 0;
    char buffer[1 << 16];
    // pread reads at an explicit offset, so the source's file position, left at its end by the
    // download, does not matter.
    for (off_t offset = 0; !error;) {
        const ssize_t n = ::pread(source, buffer, sizeof buffer, offset);
        if (n < 0) {
            // An interrupted read is retried at the same offset.
            if (errno != EINTR) error = errno;
            continue;
        }
        if (n == 0) break;
        // write may take only part of the buffer, so it loops until all n bytes are written or an
        // error occurs.
        for (ssize_t done = 0; !error && done < n;) {
            const ssize_t w = ::write(target, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR) error = errno;
            if (w > 0) done += w;
        }
        offset += n;
    }
    // The copy is synced before the rename, so the name never points at data still unwritten.
    if (!error && ::fsync(target) != 0) error = errno;
    if (::close(target) != 0 && !error) error = errno;
    if (!error && ::rename(pattern.c_str(), destination.c_str()) != 0) error = errno;
    // On any error the temporary copy is removed and the destination is left as it was.
    if (error) ::unlink(pattern.c_str());
    return error;
}

bool hasGGUFMagic(int fd) {
    char magic[4] = {};
    // A file shorter than four bytes, or one not starting with "GGUF", fails.
    return ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "GGUF", 4) == 0;
}

} // namespace

ModelTransfer::Outcome ModelTransfer::run(HTTPSession& session, const HTTPRequest& request,
                                          const std::string& partialDir, const std::string& destination,
                                          std::stop_token stop, const HTTPSession::OnProgress& onProgress) {
    paths::ensureDirectory(partialDir);
    PartialFile partial;
    std::string pattern = partialDir + "/download-XXXXXX";
    partial.fd = ::mkstemp(pattern.data());
    if (partial.fd < 0) return failed(std::string("Could not create the download file: ") + std::strerror(errno));
    // The path is set only once mkstemp succeeds, so a failed create leaves nothing for the
    // destructor to unlink.
    partial.path = pattern;

    const uint64_t start = Clock::current().uptimeNanos();
    // The resource timeout in seconds, as nanoseconds: 28800 s gives 2.88e13 ns.
    const uint64_t limit = uint64_t(session.configuration().resourceTimeout * 1e9);
    HTTPDownloadResult result;
    for (;;) {
        try {
            result = session.download(request, stop, partial.fd, onProgress);
            break;
        } catch (const CancellationError&) {
            return {Kind::cancelled, {}};
        } catch (const TransportError& error) {
            // Waiting for the network: an unreachable hub is tried again
            // until the whole transfer's time runs out.
            const bool unreachable = error.code() == TransportError::Code::cannotConnect;
            // Only an unreachable hub is retried; a timeout, a lost connection or any other error
            // fails at once, as does a retry once the limit has passed.
            if (!unreachable || Clock::current().uptimeNanos() - start >= limit) return failed(transportFailure(error));
            // sleepFor returns false when the stop is requested during the wait.
            if (!Clock::current().sleepFor(kReconnectNanos, stop)) return {Kind::cancelled, {}};
            // Truncating and rewinding makes each retry write from byte 0 instead of appending to
            // what an earlier attempt left.
            if (::ftruncate(partial.fd, 0) != 0 || ::lseek(partial.fd, 0, SEEK_SET) != 0)
                return failed(std::string("Could not write the download: ") + std::strerror(errno));
        } catch (const std::system_error& error) {
            return failed(std::string("Could not write the download: ") + error.code().message());
        }
    }
    // A stop requested as the download returns still counts as cancelled, and the partial file is
    // removed.
    if (stop.stop_requested()) return {Kind::cancelled, {}};

    if (result.status < 200 || result.status > 299) {
        std::string why = "The model hub answered HTTP " + std::to_string(result.status) + ".";
        // 401 and 403 point at the token, which the manager sends as a bearer header.
        if (result.status == 401 || result.status == 403) why += " Check the hub token.";
        return failed(why);
    }
    // A length of -1 means none was announced and is not checked; with 100 of 200 bytes the
    // message reads "ended after 100 of 200 bytes".
    if (result.expectedBytes >= 0 && result.receivedBytes != result.expectedBytes)
        return failed("The download ended after " + std::to_string(result.receivedBytes) + " of " +
                      std::to_string(result.expectedBytes) + " bytes.");
    // Checks the content, so a successful response whose body is not a model is rejected before it
    // is placed.
    if (!hasGGUFMagic(partial.fd)) return failed("The downloaded file is not a GGUF model.");
    if (::fsync(partial.fd) != 0)
        return failed(std::string("Could not write the download: ") + std::strerror(errno));
    // A rename on the same file system replaces the destination in one step; clearing the path
    // keeps the destructor from deleting the placed file.
    if (::rename(partial.path.c_str(), destination.c_str()) == 0) {
        partial.path.clear();
        return {Kind::placed, {}};
    }
    int error = errno;
    // EXDEV means the partial folder and the destination are on different file systems, so the
    // file is copied instead.
    if (error == EXDEV) error = placeAcrossFileSystems(partial.fd, destination);
    if (error != 0) return failed(std::string("Could not place the model file: ") + std::strerror(error));
    // After a copy the partial file is still removed by PartialFile's destructor.
    return {Kind::placed, {}};
}

} // namespace vivirov
