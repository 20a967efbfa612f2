// A small HTTP/1.1 server on 127.0.0.1 with a port the system picks, for the HTTP client's tests;
// given a TLS identity (TestTlsAuthority) it speaks HTTPS. A handler scripts each answer: status, headers, a sized or chunked body, a delay or no answer
// at all (for time-outs and cancellation), raw bytes, or a CONNECT tunnel that echoes what it
// gets (the proxy mode). It records every request and counts the connections it accepted.
#pragma once

#include "support/TestTlsAuthority.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace rdtest {

struct HttpRequestRecord {
    std::string method;
    std::string target;
    // Header lines as received, name and value without the surrounding spaces.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string head;
    std::string body;
    int connection = 0;

    // The first value of a header, compared without regard to case; "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct HttpAnswer {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent with Transfer-Encoding: chunked, in pieces of chunkSize; otherwise with Content-Length.
    bool chunked = false;
    std::size_t chunkSize = 1000;
    // Waited before the answer; cut short when the server stops.
    std::chrono::milliseconds delay{0};
    // No answer until the server stops.
    bool hold = false;
    // When set, these bytes are the whole answer.
    std::string raw;
    // After the raw bytes, send nothing more until the server stops (a transfer cut off midway).
    bool holdAfterRaw = false;
    // After the raw bytes, the pieces this gives, in turn, until it gives none (it may wait for
    // what the test or another request provides; it must return once the server stops).
    std::function<std::optional<std::string>()> more;
    // After the answer, echo every byte back (an accepted CONNECT).
    bool tunnel = false;
    // Close the connection after the answer.
    bool close = false;
};

class FakeHttpServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequestRecord&)>;

    explicit FakeHttpServer(Handler handler);
    // HTTPS with the identity's certificate and key.
    FakeHttpServer(Handler handler, const TlsIdentity& tls);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by the path.
    std::string Url(const std::string& path) const;
    std::vector<HttpRequestRecord> Requests() const;
    int ConnectionCount() const;
    // True once at least count requests have arrived (their heads and bodies read).
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // A proxy that wants "Proxy-Authorization: Basic <credentials>" for CONNECT and then tunnels.
    static Handler ProxyRequiringBasic(const std::string& credentialsBase64);

private:
    struct Link;

    void Listen();
    void AcceptLoop();
    void Serve(int fd, int connection);
    bool ReadRequest(Link& link, std::string& pending, HttpRequestRecord& request);
    bool Answer(Link& link, const HttpAnswer& answer);
    void Echo(Link& link);
    // Waits the delay (or forever for 0 and hold); false when the server stops first.
    bool WaitUnlessStopping(std::chrono::milliseconds delay, bool untilStopped);

    Handler m_handler;
    ssl_ctx_st* m_tls = nullptr;
    int m_listener = -1;
    uint16_t m_port = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<HttpRequestRecord> m_requests;
    std::vector<int> m_connections;
    int m_connectionCount = 0;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace rdtest
