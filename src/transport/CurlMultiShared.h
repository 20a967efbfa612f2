// libcurl's multi interface in socket-action mode on one strand of the I/O service: owns the multi
// and share handles, a pool of reset easy handles, the timer that carries curl's time-outs and
// every socket curl uses (curl asks this class to open them), so readiness is awaited by asio on
// the I/O worker and no other thread runs curl. One per HttpClient; a CONNECT gets its own.
#pragma once

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace rdasiolib {

class CurlEasy;

class CurlMultiShared {
public:
    using Strand = boost::asio::io_context::strand;

    // Throws rdhelper::CException when curl's handles cannot be made. The last reference only
    // posts the destruction onto the strand.
    static std::shared_ptr<CurlMultiShared> Create(std::shared_ptr<Strand> strand);
    // Curl's process-wide set-up, once; best made by the thread that makes the first client.
    static void GlobalInit();
    ~CurlMultiShared();
    CurlMultiShared(const CurlMultiShared&) = delete;
    CurlMultiShared& operator=(const CurlMultiShared&) = delete;

    std::shared_ptr<Strand> GetStrand() const { return m_strand; }
    // Gives the CurlEasy a handle (pooled or new) attached to the multi handle.
    bool GetEasyHandle(CurlEasy& easy);
    // Detaches, resets and pools the CurlEasy's handle.
    void ReleaseEasyHandle(CurlEasy& easy);
    void RunMultiSocketActionTimeout();
    // The one connected socket of a private wrapper after a CONNECT, taken out of curl.
    std::optional<boost::asio::ip::tcp::socket> ExtractConnectSocketFor(CurlEasy& easy);

    // For tests: sockets held and idle handles pooled.
    std::size_t SocketCount() const { return m_sockets.size(); }
    std::size_t IdleHandleCount() const { return m_idleHandles.size(); }

    struct SocketEntry;

    // Curl's callbacks; `self` is this object.
    static int CurlSocketCallback(void* easy, int socket, int what, void* self, void* entry);
    static int CurlMultiTimerCallback(void* multi, long timeoutMs, void* self);
    static int CurlOpensocketCallback(void* self, int purpose, void* address);
    static int CurlClosesocketCallback(void* self, int socket);

private:
    explicit CurlMultiShared(std::shared_ptr<Strand> strand);
    void DestroyOnStrand();
    void FreeCurlHandles();

    bool Attach(void* easyHandle);
    void Detach(void* easyHandle);
    void CheckMultiInfo();
    void UpdateSocketWaits(int socket, SocketEntry& entry);
    void CloseSocket(int socket);
    void StartWait(int socket, SocketEntry& entry, int event);
    void AsioSocketCallback(const boost::system::error_code& error, int socket, int event);
    void HandleTimer(const boost::system::error_code& error);
    void ArmTimer(std::chrono::steady_clock::time_point due);
    void RunPostedTimeout();

    std::weak_ptr<CurlMultiShared> m_self;
    std::shared_ptr<Strand> m_strand;
    // Curl's own time-outs run on real time, also under a test's manual clock.
    boost::asio::steady_timer m_timer;
    // Curl asks for a new time-out after most of its calls, often for the same deadline or for
    // "now": re-arming the timer each time would cost two timer-descriptor updates of the
    // reactor per request. So a wait already pending is kept while it falls due no later than
    // curl's deadline (a wait that comes early is extended to it), and "now" is a posted handler.
    std::optional<std::chrono::steady_clock::time_point> m_curlDeadline;
    std::optional<std::chrono::steady_clock::time_point> m_timerDue;
    bool m_runNow = false;
    bool m_runNowPosted = false;
    void* m_multiHandle = nullptr;
    void* m_shareHandle = nullptr;
    std::map<int, std::unique_ptr<SocketEntry>> m_sockets;
    std::vector<void*> m_idleHandles;
};

} // namespace rdasiolib
