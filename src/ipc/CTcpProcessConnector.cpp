#include "ipc/CTcpProcessConnector.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CStreamData.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CStrandImpl.h"
#include "ipc/IpcFrame.h"
#include "ipc/TcpSocketHolder.h"
#include "platform/PeerCredentials.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>

#include <cerrno>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace rdhelper {

namespace {

constexpr std::size_t kReadSize = 65536;
// Frames up to this size are copied into one buffer for the write; longer ones are written in place.
constexpr uint32_t kCopiedFrameSize = 4096;
// One write copies at most this many bytes; the frames behind them wait for the next write. The
// copy buffer, kept from write to write, stays that small also when a slow peer lets frames pile up.
constexpr std::size_t kMaxCopiedPerWrite = 64 * 1024;

// The errors with which a connection normally goes down; they are logged quietly.
bool IsExpectedWhenDown(const boost::system::error_code& error)
{
    const int value = error.value();
    return value == EPIPE || value == ENOTCONN || value == ESHUTDOWN;
}

std::wstring MessageOf(const boost::system::error_code& error)
{
    return Utf8ToWString(error.message());
}

} // namespace

struct CTcpProcessConnector::Impl {
    explicit Impl(boost::asio::io_context& ioService)
        : service(ioService), socket(ioService), strand(std::make_shared<CStrand>(ioService)),
          receive(CStreamData::ModePlain, 0), authenticationTimer(ioService)
    {
    }

    boost::asio::io_context& service;
    TcpSocketHolder socket;
    std::shared_ptr<CStrand> strand;
    std::vector<uint8_t> readBuffer;
    std::deque<ByteArrayTuple> sendQueue;
    uint64_t queuedBytes = 0; // of the frames in sendQueue
    // The frames at the front of sendQueue that the write in progress carries, and their buffers:
    // small frames copied together into `gathered`, large ones in place.
    std::size_t framesInFlight = 0;
    std::vector<boost::asio::const_buffer> writeBuffers;
    std::vector<uint8_t> gathered;
    // Frames sent from any thread and not yet queued on the strand: one posted drain takes them
    // all, rather than one posted handler per command.
    std::mutex pendingLock;
    std::vector<ByteArrayTuple> pending;
    bool drainPosted = false;
    // Set by Stop: later sends are posted one by one, after the half-close, as they come.
    bool stopRequested = false;
    bool queueOverflowed = false;
    CStreamData receive;
    std::atomic<bool> refusalIsBroken{false};
    IpcFrameReader reader;
    std::shared_ptr<BCommand> nextCommand;
    bool closeRequested = false;
    // Stop came while frames were still queued: half-close once they are written.
    bool shutdownWhenSent = false;
    // Set before reading starts; the timer is used on the worker only.
    bool limitedUntilAuthenticated = false;
    CDeadlineTimer authenticationTimer;

    mutable std::mutex peerLock;
    std::optional<rdplatform::TcpPeerOwner> peer;
    mutable std::optional<std::optional<int32_t>> peerProcess;

    boost::asio::io_context::strand& Strand() { return strand->GetImpl().strand; }
    boost::asio::ip::tcp::socket& Socket() { return socket.socket; }
};

std::shared_ptr<CTcpProcessConnector> CTcpProcessConnector::Create(EventFunction eventFunction)
{
    return MakeShared<CTcpProcessConnector>(std::move(eventFunction));
}

CTcpProcessConnector::CTcpProcessConnector(EventFunction eventFunction)
    : CProcessConnector(std::move(eventFunction)), m_impl(std::make_unique<Impl>(*CIOService::GetIOService()))
{
}

CTcpProcessConnector::~CTcpProcessConnector()
{
    boost::system::error_code error;
    m_impl->Socket().close(error);
    if (error) {
        RD_LOG(LogLevel::Error, boost::wformat(L"CTcpProcessConnector::CTcpProcessConnector() close socket to process "
                                               L"%1% returned error %2%: %3%") %
                                    GetProcessID() % error.value() % MessageOf(error));
    }
}

TcpSocketHolder& CTcpProcessConnector::GetSocket()
{
    return m_impl->socket;
}

std::shared_ptr<CStrand> CTcpProcessConnector::GetEventStrand() const
{
    return m_impl->strand;
}

bool CTcpProcessConnector::IsConnectionBroken(const boost::system::error_code& error) const
{
    const int value = error.value();
    return value == ECONNABORTED || value == ECONNRESET || value == ESHUTDOWN ||
           (value == ECONNREFUSED && m_impl->refusalIsBroken);
}

bool CTcpProcessConnector::StartClient(uint16_t port, bool refusalIsBroken, uint32_t address)
{
    m_impl->refusalIsBroken = refusalIsBroken;
    RD_LOG(LogLevel::Info, boost::wformat(L"Opening local TCP connection to %1%:%2%%3%") % IPv4ToString(address) %
                               port % (refusalIsBroken ? L"" : L", tcp?"));
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    boost::system::error_code error;
    if (!m_impl->Socket().is_open())
        m_impl->Socket().open(boost::asio::ip::tcp::v4(), error);
    if (!error && self) {
        try {
            const boost::asio::ip::tcp::endpoint peer(boost::asio::ip::address_v4(address), port);
            m_impl->Socket().async_connect(peer, [self](const boost::system::error_code& e) { self->HandleConnect(e); });
            return true;
        } catch (const boost::system::system_error& e) {
            error = e.code();
        }
    }
    RD_LOG(LogLevel::Error, boost::wformat(L"TcpProcessConnector.StartClient: async_connect failed with system error "
                                           L"%1%. Exception text: %2%") %
                                error.value() % MessageOf(error));
    return false;
}

void CTcpProcessConnector::HandleConnect(const boost::system::error_code& error)
{
    if (!error) {
        RD_LOG(LogLevel::Info, L"Local TCP connection established");
        DisableNagle();
        DeliverEvent(EventNoError);
        StartReading();
        return;
    }
    const bool broken = CheckConnectionBroken(error);
    RD_LOG(LogLevel::Error, boost::wformat(L"Local TCP connection failed with error %1%") % error.value());
    boost::system::error_code ignored;
    m_impl->Socket().close(ignored);
    PostEvent(broken ? EventConnectionBroken : EventConnectFailed);
}

// Commands are small and answered at once: Nagle's algorithm would hold a second command back until
// the peer's delayed acknowledgement, some 40 ms on loopback.
void CTcpProcessConnector::DisableNagle()
{
    boost::system::error_code ignored;
    m_impl->Socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void CTcpProcessConnector::LimitUntilAuthenticated(std::chrono::milliseconds timeLimit)
{
    m_impl->limitedUntilAuthenticated = true;
    const std::weak_ptr<CProcessConnector> weak = GetSelf();
    m_impl->authenticationTimer.ExpiresAfter(std::chrono::duration_cast<CDeadlineTimer::Clock::duration>(timeLimit));
    m_impl->authenticationTimer.AsyncWait([weak, timeLimit](const boost::system::error_code& error) {
        const auto self = std::static_pointer_cast<CTcpProcessConnector>(weak.lock());
        if (error || !self)
            return;
        self->m_impl->strand->Dispatch([self, timeLimit] {
            if (self->IsAuthenticated())
                return;
            RD_LOG(LogLevel::Error, boost::wformat(L"CTcpProcessConnector: process %1% has not authenticated within "
                                                   L"%2% ms; closing the connection") %
                                        self->GetProcessID() % timeLimit.count());
            self->CloseConnection(EventReadFailed);
        });
    });
}

bool CTcpProcessConnector::IsAuthenticated() const
{
    return GetIPCAuthStatus() == IPCAuthAuthenticated;
}

void CTcpProcessConnector::LearnPeerCredentials()
{
    auto owner = rdplatform::FindLoopbackTcpPeer(m_impl->Socket().native_handle());
    std::lock_guard held(m_impl->peerLock);
    m_impl->peer = owner;
    m_impl->peerProcess.reset();
}

std::optional<uint32_t> CTcpProcessConnector::GetVerifiedUserID() const
{
    std::lock_guard held(m_impl->peerLock);
    if (!m_impl->peer)
        return std::nullopt;
    return m_impl->peer->userId;
}

std::optional<int32_t> CTcpProcessConnector::GetVerifiedProcessID() const
{
    std::lock_guard held(m_impl->peerLock);
    if (!m_impl->peer)
        return std::nullopt;
    // The scan of /proc is slow beside the rest, so it runs only for callers that want the process.
    if (!m_impl->peerProcess)
        m_impl->peerProcess = rdplatform::FindSocketProcess(m_impl->peer->inode);
    return *m_impl->peerProcess;
}

void CTcpProcessConnector::PostEvent(EventFuncError code)
{
    auto self = LockSelf();
    if (!self)
        return;
    // The function is looked up when the event runs, so that nothing follows a close.
    m_impl->strand->Post([self, code] { static_cast<CTcpProcessConnector&>(*self).DeliverEvent(code); });
}

void CTcpProcessConnector::StartReading()
{
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    if (!self)
        return;
    m_impl->readBuffer.resize(kReadSize);
    m_impl->Socket().async_read_some(
        boost::asio::buffer(m_impl->readBuffer.data(), kReadSize),
        boost::asio::bind_executor(m_impl->Strand(), [self](const boost::system::error_code& error, std::size_t count) {
            self->HandleRead(error, count);
        }));
}

void CTcpProcessConnector::HandleRead(const boost::system::error_code& error, std::size_t count)
{
    if (!error) {
        AddBytesReceived(count);
        if (!m_impl->receive.Append(m_impl->readBuffer.data(), uint32_t(count), false)) {
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"CTcpProcessConnector::HandleRead(): receive buffer of process %1% is full") %
                       GetProcessID());
            Close(EventReadFailed);
            return;
        }
        PostEvent(EventNoError);
        StartReading();
        return;
    }
    if (CheckConnectionBroken(error)) {
        RD_LOG(LogLevel::Info, boost::wformat(L"CTcpProcessConnector::HandleRead(): Connection broken (PID=%1%, "
                                              L"Error=%2%)") %
                                   GetProcessID() % error.value());
        Close(EventConnectionBroken);
    } else if (error == boost::asio::error::eof) {
        RD_LOG(LogLevel::Info,
               boost::wformat(L"CTcpProcessConnector::HandleRead(): Socket gracefully closed (PID=%1%)") %
                   GetProcessID());
        if (!HasEventFunction())
            RD_LOG(LogLevel::Error, L"CTcpProcessConnector::HandleRead(): m_EventFunction is null");
        Close(EventClosed);
    } else if (error == boost::asio::error::operation_aborted) {
        return;
    } else {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"CTcpProcessConnector::HandleRead error %1% reading from process %2%: %3%") %
                   error.value() % GetProcessID() % MessageOf(error));
        Close(EventReadFailed);
    }
}

std::shared_ptr<BCommand> CTcpProcessConnector::ReadBCommand()
{
    if (!m_impl->nextCommand)
        m_impl->nextCommand = std::make_shared<BCommand>();
    const uint32_t maxFrameLength = m_impl->limitedUntilAuthenticated && !IsAuthenticated()
                                        ? kIpcFrameMaxLengthBeforeAuthentication
                                        : std::numeric_limits<uint32_t>::max();
    switch (m_impl->reader.Next(m_impl->receive, *m_impl->nextCommand, GetProcessID(), maxFrameLength)) {
    case IpcFrameReader::Result::Command:
        return std::move(m_impl->nextCommand);
    case IpcFrameReader::Result::NeedMore:
        // Every authenticated connection may once send the largest frame; none keeps the memory of it.
        m_impl->receive.ReleaseSpareRoom();
        return {};
    case IpcFrameReader::Result::Invalid:
        break;
    }
    // Closed after the handler that is reading now, not from inside it.
    if (!m_impl->closeRequested) {
        m_impl->closeRequested = true;
        if (auto self = LockSelf())
            m_impl->strand->Post([self] { self->Close(EventReadFailed); });
    }
    return {};
}

bool CTcpProcessConnector::SendBCommand(const BCommand& command)
{
    ByteArrayTuple frame;
    try {
        frame = BuildIpcFrame(command);
    } catch (const CException& e) {
        LogException(boost::wformat(L"CTcpProcessConnector::SendBCommand() to process %1%: ") % GetProcessID(), e);
        return false;
    }
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    if (!self)
        return false;
    bool stopped = false;
    {
        std::lock_guard held(m_impl->pendingLock);
        stopped = m_impl->stopRequested;
        if (!stopped) {
            m_impl->pending.push_back(std::move(frame));
            if (std::exchange(m_impl->drainPosted, true))
                return true;
        }
    }
    if (stopped)
        m_impl->strand->Post([self, frame = std::move(frame)] { self->SendInternal(&frame, 1); });
    else
        m_impl->strand->Post([self] { self->DrainPending(); });
    return true;
}

void CTcpProcessConnector::DrainPending()
{
    std::vector<ByteArrayTuple> frames;
    {
        std::lock_guard held(m_impl->pendingLock);
        frames.swap(m_impl->pending);
        m_impl->drainPosted = false;
    }
    SendInternal(frames.data(), frames.size());
}

// Queues the frames in order and writes them together when no write is in progress.
void CTcpProcessConnector::SendInternal(const ByteArrayTuple* frames, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (m_impl->queueOverflowed)
            return;
        const ByteArrayTuple& frame = frames[i];
        if (!m_impl->sendQueue.empty() && m_impl->queuedBytes + frame.length > kMaxQueuedBytes) {
            // The frames being written stay queued until their write ends, which the close makes happen.
            StartWriting();
            m_impl->queueOverflowed = true;
            RD_LOG(LogLevel::Error, boost::wformat(L"CTcpProcessConnector::SendInternal(): process %1% reads nothing, "
                                                   L"%2% bytes wait to be sent; closing the connection") %
                                        GetProcessID() % m_impl->queuedBytes);
            Close(EventReadFailed);
            return;
        }
        m_impl->sendQueue.push_back(frame);
        m_impl->queuedBytes += frame.length;
    }
    StartWriting();
}

void CTcpProcessConnector::StartWriting()
{
    if (m_impl->framesInFlight == 0 && !m_impl->sendQueue.empty())
        WriteFront();
}

// What is queued goes out in one gathered write: one command at a time would cost a system call
// and a wake-up of the peer per frame. Small frames are copied side by side first, as the socket
// takes only a few separate buffers per call.
void CTcpProcessConnector::WriteFront()
{
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    if (!self)
        return;
    const auto& queue = m_impl->sendQueue;
    // The frames of this write: the first always, then as long as the copy stays within its bound.
    std::size_t frames = 0;
    std::size_t toCopy = 0;
    for (; frames < queue.size(); ++frames) {
        const uint32_t length = queue[frames].length;
        if (length > kCopiedFrameSize)
            continue;
        if (frames != 0 && toCopy + length > kMaxCopiedPerWrite)
            break;
        toCopy += length;
    }
    auto& gathered = m_impl->gathered;
    gathered.clear();
    gathered.reserve(toCopy);
    for (std::size_t i = 0; i < frames; ++i) {
        if (queue[i].length <= kCopiedFrameSize)
            gathered.insert(gathered.end(), queue[i].data.get(), queue[i].data.get() + queue[i].length);
    }
    auto& buffers = m_impl->writeBuffers;
    buffers.clear();
    std::size_t copied = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const ByteArrayTuple& frame = queue[i];
        if (frame.length > kCopiedFrameSize) {
            buffers.emplace_back(frame.data.get(), frame.length);
            continue;
        }
        // Neighbouring small frames make one buffer.
        const uint8_t* at = gathered.data() + copied;
        copied += frame.length;
        if (!buffers.empty() && static_cast<const uint8_t*>(buffers.back().data()) + buffers.back().size() == at)
            buffers.back() = boost::asio::const_buffer(buffers.back().data(), buffers.back().size() + frame.length);
        else
            buffers.emplace_back(at, frame.length);
    }
    m_impl->framesInFlight = frames;
    // Linux sockets raise no SIGPIPE here: asio sends with MSG_NOSIGNAL.
    boost::asio::async_write(
        m_impl->Socket(), buffers,
        boost::asio::bind_executor(m_impl->Strand(), [self](const boost::system::error_code& error, std::size_t count) {
            self->HandleWrite(error, count);
        }));
}

void CTcpProcessConnector::HandleWrite(const boost::system::error_code& error, std::size_t count)
{
    if (!error) {
        AddBytesSent(count);
        m_impl->queuedBytes -= count;
        m_impl->sendQueue.erase(m_impl->sendQueue.begin(),
                                m_impl->sendQueue.begin() + std::ptrdiff_t(m_impl->framesInFlight));
        m_impl->framesInFlight = 0;
        if (!m_impl->sendQueue.empty())
            WriteFront();
        else if (m_impl->shutdownWhenSent)
            ShutdownSending();
        return;
    }
    const bool expected = IsExpectedWhenDown(error);
    RD_LOG(expected ? LogLevel::Info : LogLevel::Error,
           boost::wformat(L"CTcpProcessConnector::HandleWrite error sending to process %1%: %2%") % GetProcessID() %
               error.value());
    if (!expected) {
        if (CheckConnectionBroken(error)) {
            RD_LOG(LogLevel::Info, boost::wformat(L"CTcpProcessConnector::HandleWrite(): Connection broken (PID=%1%, "
                                                  L"Error=%2%)") %
                                       GetProcessID() % error.value());
            Close(EventConnectionBroken);
        } else {
            Close(EventReadFailed);
        }
    }
    m_impl->sendQueue.clear();
    m_impl->framesInFlight = 0;
    std::vector<uint8_t>().swap(m_impl->gathered);
    m_impl->queuedBytes = 0;
    m_impl->shutdownWhenSent = false;
}

void CTcpProcessConnector::Stop()
{
    SetStopped();
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    if (!self)
        return;
    // Posted like the sends, never run inline: a send posted just before from the strand itself must
    // be queued before the half-close, or it would be cut off.
    // The frames sent before the Stop that no drain has taken yet are queued first.
    std::vector<ByteArrayTuple> frames;
    {
        std::lock_guard held(m_impl->pendingLock);
        m_impl->stopRequested = true;
        frames.swap(m_impl->pending);
    }
    m_impl->strand->Post([self, frames = std::move(frames)] {
        self->SendInternal(frames.data(), frames.size());
        if (self->m_impl->sendQueue.empty())
            self->ShutdownSending();
        else
            self->m_impl->shutdownWhenSent = true;
    });
}

void CTcpProcessConnector::ShutdownSending()
{
    m_impl->shutdownWhenSent = false;
    boost::system::error_code error;
    m_impl->Socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
    if (!error)
        return;
    RD_LOG(LogLevel::Error, boost::wformat(L"CTcpProcessConnector::Stop() Shutdown socket to process %1% returned "
                                           L"error %2%: %3%") %
                                GetProcessID() % error.value() % MessageOf(error));
    m_impl->Socket().close(error);
}

void CTcpProcessConnector::Close(EventFuncError code)
{
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    if (!self)
        return;
    m_impl->strand->Dispatch([self, code] { self->CloseConnection(code); });
}

void CTcpProcessConnector::CloseConnection(EventFuncError code)
{
    RD_LOG(LogLevel::Info, boost::wformat(L"CTcpProcessConnector::CloseConnection(): PID=%1%") % GetProcessID());
    m_impl->authenticationTimer.Cancel();
    if (HasEventFunction()) {
        if (code != EventNoError)
            DeliverEvent(code);
        ClearEventFunction();
    }
    boost::system::error_code error;
    m_impl->Socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    if (!error)
        return;
    RD_LOG(IsExpectedWhenDown(error) ? LogLevel::Info : LogLevel::Error,
           boost::wformat(L"CTcpProcessConnector::CloseConnection(): Shutdown socket returned error %1%: %2%") %
               error.value() % MessageOf(error));
    if (m_impl->Socket().is_open())
        m_impl->Socket().close(error);
}

} // namespace rdhelper
