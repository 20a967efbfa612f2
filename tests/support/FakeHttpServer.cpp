/*
 * Runs a small HTTP/1.1 server on loopback, plain or over TLS, whose replies come from a handler.
 * One thread accepts connections and starts a thread for each, which reads a request, records it,
 * calls the handler and sends the answer until the connection ends. The lock guards the records,
 * the open sockets and the stop flag, and the condition variable announces both new requests and
 * the stop. Destruction shuts the sockets down to wake blocked threads, then joins them before
 * freeing what they use.
 */
#include "support/FakeHttpServer.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace rdtest {

// A connection's byte stream: the socket, or the TLS session over it.
struct FakeHttpServer::Link {
    // Serve sets this to -1 after a failed handshake, which skips its request loop.
    int fd = -1;
    SSL* ssl = nullptr;

    ssize_t Send(const char* data, std::size_t size)
    {
        // SSL_write takes an int length, so a larger block is cut to 1 << 30 bytes and SendAll
        // sends the rest in later rounds.
        if (ssl)
            return SSL_write(ssl, data, int(std::min<std::size_t>(size, 1 << 30)));
        // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that
        // could end the test process.
        return ::send(fd, data, size, MSG_NOSIGNAL);
    }
    ssize_t Receive(char* buffer, std::size_t size)
    {
        if (ssl)
            return SSL_read(ssl, buffer, int(size));
        return ::recv(fd, buffer, size, 0);
    }
};

namespace {


bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

template <class Stream>
bool SendAll(Stream& link, const std::string& bytes)
{
    // A send may take only part of the data: if 4 of 10 bytes go out, the next round starts at
    // offset 4. A result of zero or less ends the attempt.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = link.Send(bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads more bytes into pending; false at the end of the stream or on an error.
template <class Stream>
bool ReadMore(Stream& link, std::string& pending)
{
    // One read may bring part of a request or the start of the next one, so callers loop and keep
    // the surplus in pending.
    char buffer[16384];
    const ssize_t n = link.Receive(buffer, sizeof(buffer));
    if (n <= 0)
        return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string Trim(const std::string& text)
{
    // For two spaces, "a b" and one space, first is 2 and the last match is 4, so 3 characters are
    // kept. Text of blanks only gives an empty string.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string HttpRequestRecord::Header(const std::string& name) const
{
    // The first match wins when a header is repeated. A missing header and an empty one both give
    // an empty string; HasHeader tells them apart.
    for (const auto& [key, value] : headers)
        if (EqualsIgnoringCase(key, name))
            return value;
    return {};
}

bool HttpRequestRecord::HasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsIgnoringCase(h.first, name); });
}

// The handler runs on the connection threads, so with several connections it can be called
// concurrently and must guard its own state.
FakeHttpServer::FakeHttpServer(Handler handler) : m_handler(std::move(handler)) { Listen(); }

FakeHttpServer::FakeHttpServer(Handler handler, const TlsIdentity& tls) : m_handler(std::move(handler))
{
    // TLS writes go through write(), which raises SIGPIPE when the client has gone.
    struct sigaction current {};
    // The signal setting belongs to the whole process, so it changes only if it is still the
    // default; a handler installed elsewhere stays.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
    m_tls = SSL_CTX_new(TLS_server_method());
    // The memory BIO reads the PEM text in place without copying it, so the identity must stay
    // alive while it is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> certificate(BIO_new_mem_buf(tls.certificatePem.data(), int(tls.certificatePem.size())),
                                                         BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new_mem_buf(tls.privateKeyPem.data(), int(tls.privateKeyPem.size())),
                                                 BIO_free);
    X509* x509 = PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
    const bool ready = m_tls && x509 && privateKey && SSL_CTX_use_certificate(m_tls, x509) == 1 &&
                       SSL_CTX_use_PrivateKey(m_tls, privateKey) == 1;
    // The context holds its own references once it has accepted them, so these are released on
    // success and failure alike. Both calls accept null.
    X509_free(x509);
    EVP_PKEY_free(privateKey);
    if (!ready) {
        // A constructor that throws does not run the destructor, so the context has to be freed
        // here.
        SSL_CTX_free(m_tls);
        throw std::runtime_error("FakeHttpServer: bad TLS identity");
    }
    Listen();
}

void FakeHttpServer::Listen()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, so the system picks a free one and getsockname reads it back; parallel
    // test runs do not collide.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 64) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("FakeHttpServer: cannot listen on loopback");
    m_port = ntohs(address.sin_port);
    // Started last, since the accept thread uses the listener at once.
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

FakeHttpServer::~FakeHttpServer()
{
    {
        // With the flag and the shutdowns under one lock, a socket just accepted is either already
        // in the list and shut down here, or the accept loop sees the flag and closes it.
        std::lock_guard held(m_lock);
        m_stopping = true;
        for (int fd : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    ::shutdown(m_listener, SHUT_RDWR);
    // The acceptor is joined first because it alone adds to m_threads. The lock is already
    // released, as the finishing threads need it.
    m_acceptor.join();
    for (auto& thread : m_threads)
        thread.join();
    ::close(m_listener);
    // Connection threads create their sessions from this context, so it goes after they have been
    // joined. It is null for a plain server.
    SSL_CTX_free(m_tls);
}

std::string FakeHttpServer::Url(const std::string& path) const
{
    // The path follows the port digits directly, so it should begin with a slash.
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<HttpRequestRecord> FakeHttpServer::Requests() const
{
    std::lock_guard held(m_lock);
    return m_requests;
}

int FakeHttpServer::ConnectionCount() const
{
    std::lock_guard held(m_lock);
    return m_connectionCount;
}

bool FakeHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock held(m_lock);
    // Counts all requests since the start, not just new ones. A request is recorded before it is
    // answered, so true does not mean that the client has its reply.
    return m_changed.wait_for(held, limit, [&] { return m_requests.size() >= count; });
}

void FakeHttpServer::AcceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard held(m_lock);
        // A failed accept, including the one caused by the destructor's shutdown, ends the loop.
        if (fd < 0 || m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        m_connections.push_back(fd);
        // Connections are numbered from 1 in accept order, which lets a test see whether two
        // requests shared one.
        const int connection = ++m_connectionCount;
        m_threads.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

bool FakeHttpServer::WaitUnlessStopping(std::chrono::milliseconds delay, bool untilStopped)
{
    // True means the delay passed without a stop. With untilStopped the delay is ignored and the
    // result is always false, so the caller drops the connection.
    std::unique_lock held(m_lock);
    if (untilStopped) {
        m_changed.wait(held, [this] { return m_stopping; });
        return false;
    }
    return !m_changed.wait_for(held, delay, [this] { return m_stopping; });
}

bool FakeHttpServer::ReadRequest(Link& fd, std::string& pending, HttpRequestRecord& request)
{
    // Bytes beyond this request stay in pending for the next call on the same connection, so the
    // same string must be passed each time.
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!ReadMore(fd, pending))
            return false;
    request.head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    std::size_t lineStart = 0;
    // The head ends with a blank line, which is what stops the loop. The first line is the request
    // line, the others are headers.
    for (bool first = true;; first = false) {
        const std::size_t lineEnd = request.head.find("\r\n", lineStart);
        const std::string line = request.head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (line.empty())
            break;
        if (first) {
            const auto space = line.find(' ');
            request.method = line.substr(0, space);
            // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
            // characters "/a".
            request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
            continue;
        }
        // Only the first colon splits, so a value such as "host:80" keeps its own.
        const auto colon = line.find(':');
        request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    // A client that sent Expect may hold its body back until this interim reply, so it must go out
    // before the body is read.
    if (EqualsIgnoringCase(request.Header("Expect"), "100-continue") && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    // Chunked coding takes precedence over Content-Length; with neither header the body stays
    // empty.
    if (EqualsIgnoringCase(request.Header("Transfer-Encoding"), "chunked")) {
        for (;;) {
            std::size_t sizeEnd;
            while ((sizeEnd = pending.find("\r\n")) == std::string::npos)
                if (!ReadMore(fd, pending))
                    return false;
            const std::size_t size = std::stoul(pending.substr(0, sizeEnd), nullptr, 16);
            // Waits for the size line, the data and the closing line break. For "5", a line break,
            // "hello" and a line break, sizeEnd is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed.
            while (pending.size() < sizeEnd + 2 + size + 2)
                if (!ReadMore(fd, pending))
                    return false;
            request.body += pending.substr(sizeEnd + 2, size);
            pending.erase(0, sizeEnd + 2 + size + 2);
            if (size == 0)
                break;
        }
    } else if (request.HasHeader("Content-Length")) {
        const std::size_t size = std::stoul(request.Header("Content-Length"));
        while (pending.size() < size)
            if (!ReadMore(fd, pending))
                return false;
        request.body = pending.substr(0, size);
        pending.erase(0, size);
    }
    return true;
}

bool FakeHttpServer::Answer(Link& fd, const HttpAnswer& answer)
{
    // A held answer is never sent: the wait ends only when the server stops, and then returns
    // false.
    if (answer.hold || answer.delay.count() > 0)
        if (!WaitUnlessStopping(answer.delay, answer.hold))
            return false;
    if (!answer.raw.empty()) {
        if (!SendAll(fd, answer.raw))
            return false;
        // Each piece is sent as it is produced, until the function returns no value.
        if (answer.more)
            while (const std::optional<std::string> piece = answer.more())
                if (!SendAll(fd, *piece))
                    return false;
        // Holding keeps the connection open and silent until the server stops. Without it Serve
        // still closes after any raw answer.
        return !answer.holdAfterRaw || WaitUnlessStopping(std::chrono::milliseconds(0), true);
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    // No length header or body is sent, because whatever follows the blank line already belongs to
    // the tunnel.
    if (answer.tunnel) {
        return SendAll(fd, head + "\r\n");
    }
    if (answer.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (answer.close)
        head += "Connection: close\r\n";
    head += "\r\n";
    if (!answer.chunked)
        return SendAll(fd, head + answer.body);
    if (!SendAll(fd, head))
        return false;
    // A body of 10 bytes with a chunkSize of 4 goes out as chunks of 4, 4 and 2, then the zero
    // chunk. The chunkSize must be above zero, or the loop does not advance.
    for (std::size_t at = 0; at < answer.body.size(); at += answer.chunkSize) {
        const std::string piece = answer.body.substr(at, answer.chunkSize);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        if (!SendAll(fd, size + piece + "\r\n"))
            return false;
    }
    return SendAll(fd, "0\r\n\r\n");
}

void FakeHttpServer::Echo(Link& fd)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = fd.Receive(buffer, sizeof(buffer));
        if (n <= 0 || !SendAll(fd, std::string(buffer, static_cast<std::size_t>(n))))
            return;
    }
}

void FakeHttpServer::Serve(int fd, int connection)
{
    Link link{fd, nullptr};
    if (m_tls) {
        link.ssl = SSL_new(m_tls);
        // After a failed handshake only link.fd is cleared; the fd parameter keeps the socket for
        // the cleanup at the end.
        if (link.ssl && (SSL_set_fd(link.ssl, fd) != 1 || SSL_accept(link.ssl) != 1)) {
            SSL_free(link.ssl);
            link.ssl = nullptr;
            link.fd = -1;
        }
    }
    std::string pending;
    while (link.fd >= 0) {
        HttpRequestRecord request;
        request.connection = connection;
        if (!ReadRequest(link, pending, request))
            break;
        {
            // The lock is released before the handler runs, so the handler may call Requests and
            // will find the current request there.
            std::lock_guard held(m_lock);
            m_requests.push_back(request);
        }
        m_changed.notify_all();
        const HttpAnswer answer = m_handler(request);
        if (!Answer(link, answer) || answer.close || !answer.raw.empty())
            break;
        if (answer.tunnel) {
            Echo(link);
            break;
        }
    }
    if (link.ssl) {
        SSL_shutdown(link.ssl);
        SSL_free(link.ssl);
    }
    // The socket leaves the list and is closed under one lock; otherwise the destructor could shut
    // down a descriptor number that has since been reused.
    std::lock_guard held(m_lock);
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), fd), m_connections.end());
    ::close(fd);
}

FakeHttpServer::Handler FakeHttpServer::ProxyRequiringBasic(const std::string& credentialsBase64)
{
    // The credentials are copied into the handler, which outlives this call. The header value must
    // match exactly, including the case of "Basic".
    return [credentialsBase64](const HttpRequestRecord& request) {
        HttpAnswer answer;
        if (request.method != "CONNECT") {
            answer.status = 405;
            answer.reason = "Method Not Allowed";
            return answer;
        }
        if (request.Header("Proxy-Authorization") != "Basic " + credentialsBase64) {
            answer.status = 407;
            answer.reason = "Proxy Authentication Required";
            answer.headers = {{"Proxy-Authenticate", "Basic realm=\"fake\""}};
            answer.body = "auth";
            return answer;
        }
        answer.reason = "Connection established";
        // No target is contacted: Serve goes over to echoing, so the client gets its own bytes
        // back through the tunnel.
        answer.tunnel = true;
        return answer;
    };
}

} // namespace rdtest
