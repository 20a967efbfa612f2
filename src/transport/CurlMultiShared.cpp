/*
 * Drives curl's multi interface from Boost.Asio on one strand. Through its callbacks curl asks for
 * sockets, for readiness waits and for a single timer; the sockets are Asio sockets kept in
 * m_sockets, and ready sockets or expired deadlines go back in through curl_multi_socket_action.
 * After such an action CheckMultiInfo reports finished transfers to their handlers. A transfer
 * begins when Attach adds an easy handle, which makes curl ask for an immediate timeout that is
 * posted, not run in place. The object's state has no lock, so calls must come on the strand, and
 * even destruction is posted there.
 */
#include "transport/CurlMultiShared.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "transport/CurlEasy.h"
#include "transport/CurlEasyHandlersInterface.h"
#include "transport/CurlOption.h"

#include <curl/curl.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

namespace rdasiolib {

// One socket that curl uses, owned here and found in m_sockets by its native handle. Curl ends its
// use in two separate steps, a poll request of REMOVE and the close callback, in either order;
// CloseSocket is called only when both have come.
struct CurlMultiShared::SocketEntry {
    explicit SocketEntry(boost::asio::io_context& service) : socket(service) {}

    boost::asio::ip::tcp::socket socket;
    int pollRequest = CURL_POLL_REMOVE;
    bool closedByCurl = false;
    // At most one Asio wait per direction is outstanding; the flags stop a second one when curl
    // repeats its request.
    bool readWaitPending = false;
    bool writeWaitPending = false;
    // While set, curl's callbacks for this socket only record; the running handler closes.
    bool inSocketAction = false;
};

namespace {

CURLM* Multi(void* handle)
{
    return static_cast<CURLM*>(handle);
}

std::wstring MultiError(CURLMcode code)
{
    return rdhelper::Utf8ToWString(curl_multi_strerror(code));
}

void CurlMultiFree(void* handle)
{
    if (!handle)
        return;
    const CURLMcode result = curl_multi_cleanup(Multi(handle));
    if (result != CURLM_OK)
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiFree() : curl_multi_cleanup failed: %1%") % MultiError(result));
}

// Must follow the multi handle's cleanup: curl refuses to free a share that is still in use.
void CurlSharedFree(void* handle)
{
    if (!handle)
        return;
    const CURLSHcode result = curl_share_cleanup(static_cast<CURLSH*>(handle));
    if (result != CURLSHE_OK)
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CurlSharedFree() : curl_share_cleanup failed: %1%") %
                                              rdhelper::Utf8ToWString(curl_share_strerror(result)));
}

bool WantsRead(int poll)
{
    return poll == CURL_POLL_IN || poll == CURL_POLL_INOUT;
}

bool WantsWrite(int poll)
{
    return poll == CURL_POLL_OUT || poll == CURL_POLL_INOUT;
}

} // namespace

void CurlMultiShared::GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Throws when curl cannot provide a handle or refuses a multi option. Until the shared pointer
// takes over, a throw destroys the object at once through the unique_ptr.
std::shared_ptr<CurlMultiShared> CurlMultiShared::Create(std::shared_ptr<Strand> strand)
{
    GlobalInit();
    // Copied before strand is moved away; the deleter needs a strand of its own to post to.
    std::shared_ptr<Strand> deleterStrand = strand;
    std::unique_ptr<CurlMultiShared> made(new CurlMultiShared(std::move(strand)));
    CurlMultiShared* raw = made.get();
    raw->m_multiHandle = curl_multi_init();
    if (!raw->m_multiHandle)
        throw rdhelper::CException("curl_multi_init failed");
    const auto set = [raw](CURLMoption option, const char* name, auto value) {
        const CURLMcode result = curl_multi_setopt(Multi(raw->m_multiHandle), option, value);
        if (result != CURLM_OK)
            throw rdhelper::CException(std::string("CurlMulti: curl_multi_setopt(") + name +
                                       ") failed: " + curl_multi_strerror(result));
    };
    set(CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", static_cast<void*>(raw));
    set(CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION", &CurlMultiShared::CurlSocketCallback);
    set(CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", static_cast<void*>(raw));
    set(CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION", &CurlMultiShared::CurlMultiTimerCallback);
    raw->m_shareHandle = curl_share_init();
    if (!raw->m_shareHandle)
        throw rdhelper::CException("curl_share_init failed");
    CURLSH* share = static_cast<CURLSH*>(raw->m_shareHandle);
    // DNS results and TLS sessions are shared between the easy handles, cookies are not. No lock
    // functions are set, so the share may be used only on the strand.
    curl_share_setopt(share, CURLSHOPT_UNSHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    // The destruction always runs later on the strand, never inside the handler that dropped
    // the last reference.
    std::shared_ptr<CurlMultiShared> multi(made.release(), [deleterStrand](CurlMultiShared* object) {
        boost::asio::post(*deleterStrand, [object] { object->DestroyOnStrand(); });
    });
    // m_self does not own the object, so no cycle arises. The callbacks lock it to keep the object
    // alive, so it must be set before an easy handle is attached.
    multi->m_self = multi;
    return multi;
}

CurlMultiShared::CurlMultiShared(std::shared_ptr<Strand> strand)
    : m_strand(std::move(strand)), m_timer(m_strand->context())
{
}

// The first group of shared pointers has expired here, so locking the old m_self would give null.
// The new owner has the ordinary deleter: the object is deleted when this function ends, or later
// if a wait started meanwhile holds a reference.
void CurlMultiShared::DestroyOnStrand()
{
    // Curl closes its cached connections now, through the close-socket callback, which takes
    // references from the self reference: give it a live owner for that time.
    std::shared_ptr<CurlMultiShared> owner(this);
    m_self = owner;
    FreeCurlHandles();
}

void CurlMultiShared::FreeCurlHandles()
{
    // Null first: handlers and timers that still come find no multi handle and return.
    void* share = m_shareHandle;
    void* multi = m_multiHandle;
    m_multiHandle = nullptr;
    m_shareHandle = nullptr;
    // The multi handle goes before the share, because its connections may still use the shared
    // data.
    CurlMultiFree(multi);
    CurlSharedFree(share);
}

// After DestroyOnStrand both handles are null and the first two calls do nothing; they serve an
// object that Create gave up on. The sockets go last, since the close callback looks them up while
// curl frees its connections.
CurlMultiShared::~CurlMultiShared()
{
    CurlMultiFree(m_multiHandle);
    CurlSharedFree(m_shareHandle);
    while (!m_idleHandles.empty()) {
        curl_easy_cleanup(m_idleHandles.back());
        m_idleHandles.pop_back();
    }
    m_sockets.clear();
}

// Reuses the handle released last, or makes one. The handle is already added to the multi when
// easy receives it. On false easy keeps what it had, and a handle that could not be attached is
// freed, not pooled.
bool CurlMultiShared::GetEasyHandle(CurlEasy& easy)
{
    CURL* handle = nullptr;
    if (!m_idleHandles.empty()) {
        handle = m_idleHandles.back();
        m_idleHandles.pop_back();
    } else {
        handle = curl_easy_init();
    }
    if (!handle) {
        RD_LOG(rdhelper::LogLevel::Error, L"CurlMultiShared::GetEasyHandle(): curl_easy_init failed");
        return false;
    }
    if (!Attach(handle)) {
        curl_easy_cleanup(handle);
        return false;
    }
    if (easy.Handle())
        curl_easy_cleanup(easy.Handle());
    easy.SetHandle(handle);
    return true;
}

bool CurlMultiShared::Attach(void* handle)
{
    if (!m_multiHandle || !m_shareHandle)
        return false;
    const auto set = [handle](CURLoption option, const char* name, auto value) {
        return SetEasyOption(handle, option, name, value, L"CurlMultiShared::Attach(): curl_easy_setopt(%1%) failed: %2%");
    };
    void* self = this;
    // The socket callbacks must be in place before the handle is added, so that curl opens its
    // connections as Asio sockets.
    if (set(CURLOPT_OPENSOCKETDATA, "CURLOPT_OPENSOCKETDATA", self) &&
        set(CURLOPT_OPENSOCKETFUNCTION, "CURLOPT_OPENSOCKETFUNCTION", &CurlMultiShared::CurlOpensocketCallback) &&
        set(CURLOPT_CLOSESOCKETDATA, "CURLOPT_CLOSESOCKETDATA", self) &&
        set(CURLOPT_CLOSESOCKETFUNCTION, "CURLOPT_CLOSESOCKETFUNCTION", &CurlMultiShared::CurlClosesocketCallback) &&
        set(CURLOPT_SHARE, "CURLOPT_SHARE", static_cast<CURLSH*>(m_shareHandle))) {
        const CURLMcode result = curl_multi_add_handle(Multi(m_multiHandle), handle);
        if (result == CURLM_OK)
            return true;
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiShared::Attach(): curl_multi_add_handle() failed: %1%") % MultiError(result));
    }
    Detach(handle);
    return false;
}

// The handle leaves the multi while its callbacks are still set. Attach also comes here after a
// failed option; removing a handle that was never added changes nothing.
void CurlMultiShared::Detach(void* handle)
{
    if (m_multiHandle)
        curl_multi_remove_handle(Multi(m_multiHandle), handle);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, static_cast<curl_opensocket_callback>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, static_cast<curl_closesocket_callback>(nullptr));
    // Cleared by hand because curl_easy_reset in ReleaseEasyHandle leaves the share untouched.
    curl_easy_setopt(handle, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
}

void CurlMultiShared::ReleaseEasyHandle(CurlEasy& easy)
{
    void* handle = easy.Handle();
    if (!handle)
        return;
    Detach(handle);
    curl_easy_reset(handle);
    m_idleHandles.push_back(handle);
    easy.SetHandle(nullptr);
}

// Gives curl a descriptor that the map entry owns. Only TCP stream sockets are made: protocol 0
// counts as TCP, and an address that is not a full IPv6 one gets an IPv4 socket. CURL_SOCKET_BAD
// makes curl fail this connection attempt.
int CurlMultiShared::CurlOpensocketCallback(void* self, int, void* addressRecord)
{
    auto* multi = static_cast<CurlMultiShared*>(self);
    const auto* address = static_cast<const curl_sockaddr*>(addressRecord);
    const bool v6 = address->addr.sa_family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6);
    if (address->socktype != SOCK_STREAM) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiShared::CurlOpensocketCallback(): unsupported socket type %1%") %
                   address->socktype);
        return CURL_SOCKET_BAD;
    }
    if (address->protocol != 0 && address->protocol != IPPROTO_TCP) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiShared::CurlOpensocketCallback(): unsupported socket protocol %1%") %
                   address->protocol);
        return CURL_SOCKET_BAD;
    }
    auto entry = std::make_unique<SocketEntry>(multi->m_strand->context());
    boost::system::error_code error;
    entry->socket.open(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), error);
    if (error) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiShared::CurlOpensocketCallback(): creating socket failed: %1%") % error.value());
        return CURL_SOCKET_BAD;
    }
    const int native = entry->socket.native_handle();
    if (native == -1)
        return CURL_SOCKET_BAD;
    if (!multi->m_sockets.emplace(native, std::move(entry)).second) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CurlMultiShared::CurlOpensocketCallback(): new native handle already/still exists in map");
        return CURL_SOCKET_BAD;
    }
    return native;
}

// Records what curl wants from a socket. The first call for a socket has no entry pointer;
// curl_multi_assign stores it and curl passes it in on later calls, so the entry must not go
// before curl's REMOVE.
int CurlMultiShared::CurlSocketCallback(void*, int socket, int what, void* self, void* entryPointer)
{
    auto* multi = static_cast<CurlMultiShared*>(self);
    std::shared_ptr<CurlMultiShared> keep = multi->m_self.lock();
    auto* entry = static_cast<SocketEntry*>(entryPointer);
    if (!entry) {
        auto found = multi->m_sockets.find(socket);
        if (found == multi->m_sockets.end()) {
            // Sockets that curl makes itself (its resolver's wake-up pair) come here on every
            // request: normal, and so only for debugging.
            RD_LOG(rdhelper::LogLevel::Debug, L"CurlMultiShared::CurlSocketCallback: unknown socket");
            return 0;
        }
        entry = found->second.get();
        const CURLMcode result = curl_multi_assign(Multi(multi->m_multiHandle), socket, entry);
        if (result != CURLM_OK) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CurlMultiShared::CurlSocketCallback() : curl_multi_assign failed: %1%") %
                       MultiError(result));
            return 0;
        }
    }
    entry->pollRequest = what;
    // Inside the entry's own socket action the waits are left to AsioSocketCallback, which applies
    // the last request once curl has returned.
    if (!entry->inSocketAction)
        multi->UpdateSocketWaits(socket, *entry);
    return 0;
}

// Brings the Asio waits in line with curl's last request. With CURL_POLL_INOUT and a read wait
// already out, only the write wait is started. An Asio wait reports once, so this must run again
// after an event. It may erase the entry, which must not be used afterwards.
void CurlMultiShared::UpdateSocketWaits(int socket, SocketEntry& entry)
{
    if (entry.pollRequest == CURL_POLL_REMOVE) {
        if (entry.closedByCurl)
            CloseSocket(socket);
        return;
    }
    if (entry.closedByCurl)
        return;
    if (WantsRead(entry.pollRequest) && !entry.readWaitPending)
        StartWait(socket, entry, CURL_CSELECT_IN);
    if (WantsWrite(entry.pollRequest) && !entry.writeWaitPending)
        StartWait(socket, entry, CURL_CSELECT_OUT);
}

void CurlMultiShared::StartWait(int socket, SocketEntry& entry, int event)
{
    const bool read = event == CURL_CSELECT_IN;
    (read ? entry.readWaitPending : entry.writeWaitPending) = true;
    // The strong reference keeps the object alive while the wait is pending. The handler gets the
    // socket number instead of the entry, which may be erased before it runs.
    std::shared_ptr<CurlMultiShared> self = m_self.lock();
    entry.socket.async_wait(read ? boost::asio::socket_base::wait_read : boost::asio::socket_base::wait_write,
                            boost::asio::bind_executor(*m_strand, [self, socket, event](const boost::system::error_code& error) {
                                self->AsioSocketCallback(error, socket, event);
                            }));
}

// Runs on the strand when a wait ends. The pending flag is cleared before curl's interest is
// checked, so that a later request can start a new wait even if this event is dropped.
void CurlMultiShared::AsioSocketCallback(const boost::system::error_code& error, int socket, int event)
{
    if (!m_multiHandle || !m_shareHandle)
        return;
    auto found = m_sockets.find(socket);
    if (found == m_sockets.end())
        return;
    SocketEntry& entry = *found->second;
    if (event == CURL_CSELECT_OUT) {
        entry.writeWaitPending = false;
        if (!WantsWrite(entry.pollRequest))
            return;
    } else {
        entry.readWaitPending = false;
        if (!WantsRead(entry.pollRequest))
            return;
    }
    if (error) {
        // Closing the socket ends its waits this way, and curl need not hear of it.
        if (error == boost::asio::error::operation_aborted)
            return;
        const int level = error == boost::asio::error::connection_reset ? rdhelper::LogLevel::Verbose
                                                                        : rdhelper::LogLevel::Warning;
        RD_LOG(level, boost::wformat(L"CurlMultiShared::AsioSocketCallback(): Error: %1% on socket %2%.") %
                          error.value() % socket);
        event = CURL_CSELECT_ERR;
    }
    // Without the flag a close from inside curl would erase the entry that is still referenced
    // below.
    entry.inSocketAction = true;
    int running = 0;
    const CURLMcode result = curl_multi_socket_action(Multi(m_multiHandle), socket, event, &running);
    entry.inSocketAction = false;
    if (result != CURLM_OK)
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiShared::AsioSocketCallback(): curl_multi_socket_action() failed: %1%") %
                   MultiError(result));
    // The entry survives the socket action: callbacks inside it only record.
    UpdateSocketWaits(socket, entry);
    // Comes last, because a handler told of its finished transfer may clean up, and this entry may
    // go with it.
    CheckMultiInfo();
}

// Curl keeps one timer per multi handle and a new value replaces the old, so both marks are
// cleared first. Negative means no timer, 0 means now, and a positive value is a wait in
// milliseconds.
int CurlMultiShared::CurlMultiTimerCallback(void*, long timeoutMs, void* self)
{
    auto* multi = static_cast<CurlMultiShared*>(self);
    multi->m_runNow = false;
    multi->m_curlDeadline.reset();
    if (timeoutMs < 0) {
        boost::system::error_code error;
        multi->m_timer.cancel(error);
        multi->m_timerDue.reset();
        if (error)
            RD_LOG(rdhelper::LogLevel::Critical,
                   boost::wformat(L"CurlMultiShared::CurlMultiTimerCallback(): canceling timer failed: %1%") %
                       error.value());
        return 0;
    }
    if (timeoutMs == 0) {
        // At the next turn of the I/O service, never inside this callback.
        multi->m_runNow = true;
        std::shared_ptr<CurlMultiShared> keep = multi->m_self.lock();
        if (!multi->m_runNowPosted && keep) {
            // One post at a time is enough. A later timer value can withdraw m_runNow before the
            // post runs, which then does nothing.
            multi->m_runNowPosted = true;
            boost::asio::post(*multi->m_strand, [keep] { keep->RunPostedTimeout(); });
        }
        return 0;
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A wait that ends earlier is kept: with the timer due in 1000 ms and a new deadline in 5000
    // ms, HandleTimer wakes at 1000 and arms the rest. A new deadline in 200 ms moves the timer at
    // once.
    multi->m_curlDeadline = due;
    // Curl counts in whole milliseconds: a wait due within one of the deadline is the same one.
    if (!multi->m_timerDue || *multi->m_timerDue > due + std::chrono::milliseconds(1))
        multi->ArmTimer(due);
    return 0;
}

void CurlMultiShared::ArmTimer(std::chrono::steady_clock::time_point due)
{
    m_timer.expires_at(due);
    m_timerDue = due;
    // A pending wait must not keep the multi handle alive: curl leaves long waits armed (its
    // connection cache), and the timer is the multi's own member, so a strong capture is a cycle.
    std::weak_ptr<CurlMultiShared> weak = m_self;
    m_timer.async_wait(boost::asio::bind_executor(*m_strand, [weak](const boost::system::error_code& error) {
        if (std::shared_ptr<CurlMultiShared> keep = weak.lock())
            keep->HandleTimer(error);
    }));
}

void CurlMultiShared::RunPostedTimeout()
{
    m_runNowPosted = false;
    if (m_runNow && m_multiHandle && m_shareHandle)
        RunMultiSocketActionTimeout();
}

void CurlMultiShared::HandleTimer(const boost::system::error_code& error)
{
    // A wait replaced by a new expiry ends aborted; the new one is still pending.
    if (error == boost::asio::error::operation_aborted)
        return;
    // A wait that had expired just before the timer was moved still arrives without an error.
    // m_timerDue then lies in the future and stays set, and the check below leaves the work to the
    // newer wait.
    const auto now = std::chrono::steady_clock::now();
    if (m_timerDue && *m_timerDue <= now)
        m_timerDue.reset();
    if (!m_multiHandle || !m_shareHandle || !m_curlDeadline || m_timerDue)
        return;
    if (*m_curlDeadline > now) {
        ArmTimer(*m_curlDeadline);
        return;
    }
    RunMultiSocketActionTimeout();
}

void CurlMultiShared::RunMultiSocketActionTimeout()
{
    // A posted "now" finds its work done.
    m_runNow = false;
    // m_runNow is cleared before the action, not after, because curl may set it again through the
    // timer callback meanwhile.
    int running = 0;
    const CURLMcode result = curl_multi_socket_action(Multi(m_multiHandle), CURL_SOCKET_TIMEOUT, 0, &running);
    if (result != CURLM_OK)
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiShared::RunMultiSocketActionTimeout(): curl_multi_socket_action() failed: %1%") %
                   MultiError(result));
    CheckMultiInfo();
}

// Hands finished transfers to their handlers. A handler may free the multi handle, as taking out a
// CONNECT socket does, or drop the last outside reference; so keep holds the object and the loop
// checks m_multiHandle anew on each round.
void CurlMultiShared::CheckMultiInfo()
{
    std::shared_ptr<CurlMultiShared> keep = m_self.lock();
    while (m_multiHandle) {
        int queued = 0;
        CURLMsg* message = curl_multi_info_read(Multi(m_multiHandle), &queued);
        if (!message)
            return;
        if (message->msg == CURLMSG_DONE) {
            char* privateData = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
            auto* easy = reinterpret_cast<CurlEasy*>(privateData);
            if (easy && easy->Handler())
                easy->Handler()->CurlFinished(static_cast<int>(message->data.result));
        }
        if (queued == 0)
            return;
    }
}

// Curl counts the socket as closed, but the real close waits for the other step. Without an
// earlier REMOVE the request becomes NONE, so no wait is started, and the REMOVE that follows
// closes it. During the entry's socket action only the mark is set. An unknown or already closed
// socket gives 1, an error to curl.
int CurlMultiShared::CurlClosesocketCallback(void* self, int socket)
{
    auto* multi = static_cast<CurlMultiShared*>(self);
    auto found = multi->m_sockets.find(socket);
    if (found == multi->m_sockets.end() || found->second->closedByCurl) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CurlMultiShared::CurlOpensocketCallback(): socket %1% doesn't exists / was already "
                              L"closed in curl CloseSocket callback") %
                   socket);
        return 1;
    }
    SocketEntry& entry = *found->second;
    entry.closedByCurl = true;
    if (entry.pollRequest == CURL_POLL_REMOVE) {
        if (!entry.inSocketAction)
            multi->CloseSocket(socket);
    } else {
        entry.pollRequest = CURL_POLL_NONE;
    }
    return 0;
}

void CurlMultiShared::CloseSocket(int socket)
{
    auto found = m_sockets.find(socket);
    if (found == m_sockets.end())
        return;
    // Closing ends the pending waits with operation_aborted. The entry is erased even when the
    // close reports an error.
    boost::system::error_code error;
    found->second->socket.close(error);
    if (error)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CurlMultiShared::CloseSocket(): Error %1% while closing socket") % error.value());
    m_sockets.erase(found);
}

// Takes the tunnel's socket out of curl with its connection open. Exactly one socket not yet
// closed by curl may be present, which fits a multi made for a single CONNECT; none or two give no
// value. Once the curl handles are freed here, the wrapper can attach nothing more.
std::optional<boost::asio::ip::tcp::socket> CurlMultiShared::ExtractConnectSocketFor(CurlEasy& easy)
{
    std::shared_ptr<CurlMultiShared> keep = m_self.lock();
    SocketEntry* chosen = nullptr;
    int chosenHandle = -1;
    for (auto& [handle, entry] : m_sockets) {
        if (entry->closedByCurl)
            continue;
        if (chosen) {
            RD_LOG(rdhelper::LogLevel::Error, L"CurlMultiShared::ExtractConnectSocketFor(): Too many matching sockets");
            return std::nullopt;
        }
        chosen = entry.get();
        chosenHandle = handle;
    }
    if (!chosen) {
        RD_LOG(rdhelper::LogLevel::Error, L"CurlMultiShared::ExtractConnectSocketFor(): No matching socket");
        return std::nullopt;
    }
    // With the flag set, curl's REMOVE and close are only recorded, so the descriptor stays open
    // while curl drops the connection.
    chosen->inSocketAction = true;
    easy.Cleanup();
    // Freeing the multi handle makes curl let go of the connection it kept for the tunnel.
    FreeCurlHandles();
    chosen->inSocketAction = false;
    // With both steps recorded curl no longer uses the socket, so it can be moved to the caller.
    if (chosen->closedByCurl && chosen->pollRequest == CURL_POLL_REMOVE) {
        std::optional<boost::asio::ip::tcp::socket> socket(std::move(chosen->socket));
        m_sockets.erase(chosenHandle);
        return socket;
    }
    RD_LOG(rdhelper::LogLevel::Error, L"CurlMultiShared::ExtractConnectSocketFor(): curl didn't release socket");
    UpdateSocketWaits(chosenHandle, *chosen);
    return std::nullopt;
}

} // namespace rdasiolib
