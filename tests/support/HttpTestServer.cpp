/*
 * Serves loopback HTTP/1.1 for tests. An accept thread polls the listening socket and a wake pipe,
 * and starts one thread per connection. Each connection thread reads requests through its own
 * buffer, records them under the shared mutex, and answers with the next queued script, else the
 * handler, else a 500. Every recorded request and every counted client close notifies `changed_`,
 * which the wait methods block on. The destructor sets `stopping_`, shuts the sockets down and
 * wakes the accept thread through the pipe, then joins every thread before closing the
 * descriptors.
 */
#include "tests/support/HttpTestServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vivirov::test {

namespace {

// Lowers ASCII A–Z only; every other byte passes unchanged, so header names match without case
// only in ASCII.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Strips only spaces and tabs from both ends of a header value.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Any code not listed gets the generic phrase "Status"; the numeric code in the status line is
// still exact.
const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Reads more bytes into `buffer`; false on end of stream or error.
bool readMore(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        // A return of 0 means the peer closed; EINTR retries the call.
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, size_t(n));
        // Returns after one successful read, so each caller loops until its own condition holds.
        return true;
    }
}

// Makes sure `buffer` holds at least `size` bytes.
bool fill(int fd, std::string& buffer, size_t size) {
    // Example: a buffer of 10 bytes and a size of 25 reads until at least 25 bytes are present;
    // any extra stays buffered for the next request.
    while (buffer.size() < size)
        if (!readMore(fd, buffer)) return false;
    return true;
}

// Reads a line ending in CRLF from the buffered stream (without the CRLF).
bool readLine(int fd, std::string& buffer, std::string& line) {
    size_t end;
    // A lone LF never ends a line. Bytes after the CRLF stay in the buffer for the next call.
    while ((end = buffer.find("\r\n")) == std::string::npos)
        if (!readMore(fd, buffer)) return false;
    line = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return true;
}

// The result of waiting on the peer; `stopping` is checked after every poll, so shutdown wins over
// both other results.
enum class PeerWait { peerClosed, stopping, elapsed };

} // namespace

// Returns the first match; later headers of the same name are never returned here.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// With no '?', find gives npos and substr(0, npos) returns the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
    size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// The whole body becomes one undelayed chunk, which the split methods can re-cut later.
ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string contentType) {
    ScriptedResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(contentType));
    r.chunks.push_back({std::move(body), Millis(0)});
    return r;
}

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
    return text(status, std::move(body), "application/json");
}

ScriptedResponse ScriptedResponse::sse(std::string body) {
    ScriptedResponse r = text(200, std::move(body), "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.framing = Framing::chunked;
    return r;
}

ScriptedResponse ScriptedResponse::neverAnswer() {
    ScriptedResponse r;
    r.ending = Ending::neverAnswer;
    return r;
}

// Expands every repeat, so a huge repeated chunk is built in full here and in the split methods
// that call this.
std::string ScriptedResponse::body() const {
    std::string all;
    for (const auto& c : chunks)
        for (size_t copy = 0; copy < c.repeat; ++copy) all += c.bytes;
    return all;
}

// Rebuilds chunks from the expanded body, dropping old gates and repeats, and every piece (the
// first included) gets `delay`. Offsets that do not increase or that reach the end are skipped.
// Example: a 10-byte body with {3, 3, 12, 7} gives [0,3), [3,7), [7,10).
ScriptedResponse& ScriptedResponse::splitAt(const std::vector<size_t>& offsets, Millis delay) {
    std::string all = body();
    chunks.clear();
    size_t from = 0;
    for (size_t cut : offsets) {
        if (cut <= from || cut >= all.size()) continue;
        chunks.push_back({all.substr(from, cut - from), delay});
        from = cut;
    }
    chunks.push_back({all.substr(from), delay});
    return *this;
}

// Only this chunk holds the gate, but later chunks wait too because chunks are sent in order. An
// index out of range is ignored. Call this after splitting, since splitting discards gates.
ScriptedResponse& ScriptedResponse::holdChunk(size_t index, Gate gate) {
    if (index < chunks.size()) chunks[index].gate = std::move(gate);
    return *this;
}

ScriptedResponse& ScriptedResponse::splitEvery(size_t size, Millis delay) {
    std::vector<size_t> offsets;
    std::string all = body();
    // A size of 0 gives no offsets and one chunk. Example: a 10-byte body with size 4 gives
    // offsets 4 and 8, so pieces of 4, 4 and 2 bytes.
    for (size_t at = size; size > 0 && at < all.size(); at += size) offsets.push_back(at);
    return splitAt(offsets, delay);
}

// `cutAfter` counts body bytes only, not chunk-size lines, and the framing still announces the
// whole body.
ScriptedResponse& ScriptedResponse::closeAfter(size_t bytes) {
    ending = Ending::closeMidBody;
    cutAfter = bytes;
    return *this;
}

ScriptedResponse& ScriptedResponse::stallAfter(size_t bytes) {
    ending = Ending::stall;
    cutAfter = bytes;
    return *this;
}

ScriptedResponse& ScriptedResponse::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpTestServer::HttpTestServer(int port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("HttpTestServer: socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("HttpTestServer: bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The destructor writes a byte to this pipe to wake the accept thread out of its poll.
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("HttpTestServer: pipe failed");
    }
    // Started last, so acceptLoop only ever sees descriptors that are fully set up.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex that acceptLoop and noteClientClose check. Shutting the sockets down
        // makes a blocked recv or poll in each serve thread return.
        stopping_ = true;
        for (auto& c : connections_)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    changed_.notify_all();
    char byte = 1;
    (void)!::write(wakeFds_[1], &byte, 1);
    // Only acceptLoop appends to connections_, so after this join no push_back can race the loop
    // below.
    acceptThread_.join();
    // No new connections can appear now; wake and join the ones we have.
    for (auto& c : connections_) {
        {
            std::lock_guard lock(mutex_);
            // The fd check is under the mutex because serve closes its socket and sets fd to -1
            // under the same lock, so a closed or reused descriptor is never shut down.
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
        }
        c.thread.join();
    }
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string HttpTestServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpTestServer::enqueue(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

void HttpTestServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

RecordedRequest HttpTestServer::lastRequest() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
}

size_t HttpTestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

int HttpTestServer::acceptedConnections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int HttpTestServer::connectionsClosedByClient() const {
    std::lock_guard lock(mutex_);
    return closedByClient_;
}

bool HttpTestServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for returns true only if the count was reached within the limit;
    // every recorded request calls notify_all.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool HttpTestServer::waitForClientCloses(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closedByClient_ >= count; });
}

void HttpTestServer::noteClientClose() {
    {
        std::lock_guard lock(mutex_);
        // Closes caused by the destructor's shutdown are not counted.
        if (stopping_) return;
        ++closedByClient_;
    }
    changed_.notify_all();
}

void HttpTestServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        // A timeout of -1 blocks without limit; any error other than EINTR ends the loop.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe ends the loop, even with a connection pending.
        if (fds[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // Checked under the lock the destructor sets stopping_ under, so a socket accepted during
        // shutdown is closed and no thread is started that would go unjoined.
        if (stopping_) {
            ::close(fd);
            return;
        }
        // std::list keeps element addresses stable across later push_backs, so the pointer handed
        // to the thread stays valid. Indexes start at 1.
        connections_.push_back({fd, ++accepted_, {}});
        Connection* connection = &connections_.back();
        connection->thread = std::thread([this, connection] { serve(connection); });
    }
}

// Queued scripts go first, in FIFO order. The handler is copied under the lock and called outside
// it, so it may call enqueue or other locked methods without deadlock.
ScriptedResponse HttpTestServer::nextResponse(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            ScriptedResponse r = std::move(queue_.front());
            queue_.pop_front();
            return r;
        }
        handler = handler_;
    }
    if (handler) return handler(request);
    return ScriptedResponse::text(500, "no scripted answer");
}

void HttpTestServer::serve(Connection* connection) {
    const int fd = connection->fd;
    std::string buffer;

    // Waits up to `limit` (forever when negative) for the client to close.
    auto waitForPeer = [&](int limitMs) {
        for (;;) {
            // POLLRDHUP reports that the client closed its side; any positive result, including an
            // error or hangup, counts as a close.
            pollfd p{fd, POLLRDHUP, 0};
            int n = ::poll(&p, 1, limitMs);
            if (n < 0 && errno == EINTR) continue;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return PeerWait::stopping;
            }
            if (n == 0) return PeerWait::elapsed;
            return PeerWait::peerClosed;
        }
    };
    auto readRequest = [&](RecordedRequest& request) {
        std::string line;
        do {
            if (!readLine(fd, buffer, line)) return false;
        } while (line.empty()); // tolerate stray blank lines between requests
        size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        // The method ends at the first space and the target at the last, so a target with spaces
        // stays whole. The version is not recorded, and a line with fewer than two spaces fails
        // the read.
        if (sp1 == std::string::npos || sp2 <= sp1) return false;
        request.method = line.substr(0, sp1);
        request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        for (;;) {
            if (!readLine(fd, buffer, line)) return false;
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            request.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
        }
        // The 100 Continue goes out before the body is read, so a client that waits for it still
        // sends the body.
        if (auto expect = request.header("Expect"); expect && equalsIgnoringCase(*expect, "100-continue"))
            sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        if (auto coding = request.header("Transfer-Encoding"); coding && equalsIgnoringCase(*coding, "chunked")) {
            for (;;) {
                if (!readLine(fd, buffer, line)) return false;
                // stoul stops at the first non-hex character, so "1a;ext" reads as 26; a line with
                // no hex digits throws, and serve catches it.
                size_t size = std::stoul(line, nullptr, 16);
                // The +2 covers the CRLF after each chunk's data. Example: "5\r\nhello\r\n" fills
                // 7 bytes, appends "hello" and erases all 7.
                if (!fill(fd, buffer, size + 2)) return false;
                request.body.append(buffer, 0, size);
                buffer.erase(0, size + 2);
                if (size == 0) break;
            }
        } else if (auto length = request.header("Content-Length")) {
            size_t size = std::stoul(*length);
            if (!fill(fd, buffer, size)) return false;
            request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        }
        return true;
    };
    // Sends one answer; true when the connection can carry another request.
    auto answer = [&](const ScriptedResponse& r, bool clientWantsClose) {
        using Ending = ScriptedResponse::Ending;
        using Framing = ScriptedResponse::Framing;
        if (r.ending == Ending::neverAnswer) {
            if (waitForPeer(-1) == PeerWait::peerClosed) noteClientClose();
            return false;
        }
        const bool cut = r.ending == Ending::closeMidBody || r.ending == Ending::stall;
        size_t total = 0;
        // Counts every repeat, so Content-Length announces the whole body even when the script
        // cuts it.
        for (const auto& c : r.chunks) total += c.bytes.size() * c.repeat;
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) + "\r\n";
        for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
        if (r.framing == Framing::contentLength) head += "Content-Length: " + std::to_string(total) + "\r\n";
        if (r.framing == Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
        // Sent whenever the client asked to close or the body is close-delimited; the return value
        // below then ends the connection.
        if (r.framing == Framing::closeDelimited || clientWantsClose) head += "Connection: close\r\n";
        head += "\r\n";
        if (!sendAll(fd, head)) {
            noteClientClose();
            return false;
        }
        size_t sent = 0;
        for (const auto& c : r.chunks) {
            // Polls the gate every 5 ms through waitForPeer, so a client close or server stop
            // during the hold ends the answer.
            while (c.gate && !c.gate->load()) {
                PeerWait w = waitForPeer(5);
                if (w == PeerWait::stopping) return false;
                if (w == PeerWait::peerClosed) {
                    noteClientClose();
                    return false;
                }
            }
            if (c.delay.count() > 0) {
                PeerWait w = waitForPeer(int(c.delay.count()));
                if (w == PeerWait::stopping) return false;
                if (w == PeerWait::peerClosed) {
                    noteClientClose();
                    return false;
                }
            }
            for (size_t copy = 0; copy < c.repeat; ++copy) {
                std::string_view bytes = c.bytes;
                // Example: cutAfter 10 with two 6-byte chunks sends 6 bytes, then 4, and every
                // later copy is empty and skipped.
                if (cut) bytes = bytes.substr(0, sent >= r.cutAfter ? 0 : r.cutAfter - sent);
                if (bytes.empty()) continue;
                std::string wire = r.framing == Framing::chunked
                                       ? [&] {
                                             char size[32];
                                             // Each copy becomes its own chunk, with its size in
                                             // lowercase hex and a CRLF.
                                             std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
                                             return std::string(size) + std::string(bytes) + "\r\n";
                                         }()
                                       : std::string(bytes);
                if (!sendAll(fd, wire)) {
                    noteClientClose();
                    return false;
                }
                sent += bytes.size();
            }
        }
        // Returning false makes serve close the socket, so the client gets fewer bytes than
        // announced or a chunked body with no terminating chunk.
        if (r.ending == Ending::closeMidBody) return false;
        if (r.ending == Ending::stall) {
            // Stays silent until the client closes or the server stops.
            if (waitForPeer(-1) == PeerWait::peerClosed) noteClientClose();
            return false;
        }
        if (r.framing == Framing::chunked && !sendAll(fd, "0\r\n\r\n")) {
            noteClientClose();
            return false;
        }
        // True keeps the connection open for the next request.
        return r.framing != Framing::closeDelimited && !clientWantsClose;
    };

    for (;;) {
        RecordedRequest request;
        bool complete = false;
        try {
            complete = readRequest(request);
        } catch (const std::exception&) { // a malformed length or chunk size
            break;
        }
        if (!complete) {
            // A failed read counts as a client close; this includes a keep-alive connection the
            // client drops between requests.
            noteClientClose();
            break;
        }
        request.connection = connection->index;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
        // The request is recorded and announced before the answer is chosen, so a test waiting on
        // it sees it even for a script that never answers.
        ScriptedResponse response = nextResponse(request);
        auto close = request.header("Connection");
        if (!answer(response, close && equalsIgnoringCase(*close, "close"))) break;
    }
    // Closed and marked -1 under the mutex so the destructor's shutdown never reaches a closed or
    // reused descriptor.
    std::lock_guard lock(mutex_);
    ::close(connection->fd);
    connection->fd = -1;
}

} // namespace vivirov::test
