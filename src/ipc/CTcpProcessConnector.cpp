#include "ipc/CTcpProcessConnector.h"

#include "core/BCommand.h"
#include "core/CException.h"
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

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace rdhelper {

namespace {

constexpr std::size_t kReadSize = 65536;
// Frames up to this size are serialised side by side into a shared buffer as they are sent;
// longer ones are built on their own and written in place.
constexpr uint32_t kCopiedFrameSize = 4096;
// A shared buffer holds at most this many bytes; the frames behind them start the next one. A
// written buffer is kept for reuse, so the memory a connection keeps between writes stays this
// small also when a slow peer lets frames pile up.
constexpr uint32_t kCopyBufferSize = 64 * 1024;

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
    // A stretch of the send queue: small frames serialised side by side, or one large frame.
    struct SendChunk {
        std::vector<uint8_t> copied;
        ByteArrayTuple large;

        const uint8_t* Data() const { return large.data ? large.data.get() : copied.data(); }
        std::size_t Size() const { return large.data ? large.length : copied.size(); }
    };

    explicit Impl(boost::asio::io_context& ioService)
        : service(ioService), socket(ioService), strand(std::make_shared<CStrand>(ioService)),
          authenticationTimer(ioService), stallTimer(ioService)
    {
    }

    boost::asio::io_context& service;
    TcpSocketHolder socket;
    std::shared_ptr<CStrand> strand;
    std::vector<uint8_t> readBuffer;

    // The frames sent from any thread and not yet handed to a write, in order. One posted
    // handler per batch hands them over, rather than one per command.
    mutable std::mutex sendLock;
    std::deque<SendChunk> sendQueue;
    // Of the frames sent and not yet written (queued or in the write in progress); the bound on
    // it is checked frame by frame as they are sent.
    uint64_t queuedBytes = 0;
    // A write is posted or in progress: it takes what is queued when it ends.
    bool writeScheduled = false;
    bool queueOverflowed = false;
    // Past the high-water mark and not yet back under the low one; who waits for that.
    bool lagging = false;
    std::vector<std::function<void()>> drainWaiters;
    // On the strand: what the asynchronous write in progress has handed the socket so far.
    std::size_t asyncTaken = 0;
    // A written copy buffer, kept for the next frames.
    std::vector<uint8_t> spareBuffer;

    // On the strand: the chunks the write in progress carries, and its buffers.
    std::vector<SendChunk> inFlight;
    std::vector<boost::asio::const_buffer> writeBuffers;
    // Stop came while frames were still queued: half-close once they are written.
    bool shutdownWhenSent = false;
    // The socket is in non-blocking mode, for the writes tried at once.
    bool nonBlocking = false;

    std::atomic<bool> refusalIsBroken{false};
    // Filled and read on the strand only.
    IpcReceiveBuffer receive;
    IpcFrameReader reader;
    std::shared_ptr<BCommand> nextCommand;
    bool closeRequested = false;
    // Set before reading starts; the timer is used on the worker only.
    bool limitedUntilAuthenticated = false;
    CDeadlineTimer authenticationTimer;
    // Watches a lagging peer for progress; on the worker only.
    CDeadlineTimer stallTimer;

    mutable std::mutex peerLock;
    std::optional<rdplatform::TcpPeerOwner> peer;
    mutable std::optional<std::optional<int32_t>> peerProcess;

    boost::asio::io_context::strand& Strand() { return strand->GetImpl().strand; }
    boost::asio::ip::tcp::socket& Socket() { return socket.socket; }

    // Under sendLock: room for a small frame of `length` bytes at the end of the queue.
    uint8_t* AppendRoom(uint32_t length)
    {
        const bool afterLarge = !sendQueue.empty() && sendQueue.back().large.data;
        if (sendQueue.empty() || afterLarge || sendQueue.back().copied.size() + length > kCopyBufferSize) {
            sendQueue.emplace_back();
            std::vector<uint8_t>& fresh = sendQueue.back().copied;
            fresh.swap(spareBuffer);
            // Between large frames a buffer may hold a single small one: one of full size there
            // would let a peer that reads nothing make the queue hold many times its byte bound.
            if (!afterLarge)
                fresh.reserve(kCopyBufferSize);
        }
        std::vector<uint8_t>& copied = sendQueue.back().copied;
        const std::size_t at = copied.size();
        if (at + length > copied.capacity())
            copied.reserve(std::min<std::size_t>(std::max(2 * copied.capacity(), at + length), kCopyBufferSize));
        copied.resize(at + length);
        return copied.data() + at;
    }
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
    // Whoever holds back for this peer goes on.
    ReleaseDrainWaiters(true);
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
        if (!m_impl->receive.Append(m_impl->readBuffer.data(), uint32_t(count))) {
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
    uint32_t length = 0;
    ByteArrayTuple large;
    try {
        length = IpcFrameLength(command);
        if (length > kCopiedFrameSize)
            large = BuildIpcFrame(command);
    } catch (const CException& e) {
        LogException(boost::wformat(L"CTcpProcessConnector::SendBCommand() to process %1%: ") % GetProcessID(), e);
        return false;
    }
    Impl& impl = *m_impl;
    uint64_t waiting = 0;
    bool startsLag = false;
    bool writes = true;
    {
        std::lock_guard held(impl.sendLock);
        if (impl.queueOverflowed)
            return true;
        if (impl.queuedBytes != 0 && impl.queuedBytes + length > kMaxQueuedBytes) {
            impl.queueOverflowed = true;
            waiting = impl.queuedBytes;
        } else {
            if (large.data)
                impl.sendQueue.push_back(Impl::SendChunk{{}, std::move(large)});
            else
                WriteIpcFrame(command, length, impl.AppendRoom(length));
            impl.queuedBytes += length;
            startsLag = !impl.lagging && impl.queuedBytes >= kSendHighWater;
            impl.lagging = impl.lagging || startsLag;
            writes = !std::exchange(impl.writeScheduled, true);
            if (!writes && !startsLag)
                return true;
        }
    }
    // Only a send that has something to hand over holds the connector.
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    if (!self) {
        if (waiting == 0 && writes) {
            std::lock_guard held(impl.sendLock);
            impl.writeScheduled = false;
        }
        return false;
    }
    if (waiting != 0) {
        // The frames already queued stay queued until their write ends, which the close makes happen.
        RD_LOG(LogLevel::Error, boost::wformat(L"CTcpProcessConnector::SendInternal(): process %1% reads nothing, "
                                               L"%2% bytes wait to be sent; closing the connection") %
                                    GetProcessID() % waiting);
        // Closed after the handler that is sending now, not from inside it.
        impl.strand->Post([self] { self->Close(EventReadFailed); });
        return true;
    }
    if (startsLag)
        impl.strand->Post([self] { self->WatchStall(); });
    if (writes)
        impl.strand->Post([self] { self->WriteQueued(); });
    return true;
}

uint64_t CTcpProcessConnector::GetQueuedBytes() const
{
    std::lock_guard held(m_impl->sendLock);
    return m_impl->queuedBytes;
}

bool CTcpProcessConnector::WhenSendQueueDrains(std::function<void()> drained)
{
    std::lock_guard held(m_impl->sendLock);
    if (!m_impl->lagging)
        return false;
    m_impl->drainWaiters.push_back(std::move(drained));
    return true;
}

void CTcpProcessConnector::ReleaseDrainWaiters(bool force)
{
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard held(m_impl->sendLock);
        if (!m_impl->lagging || (!force && m_impl->queuedBytes > kSendLowWater))
            return;
        m_impl->lagging = false;
        waiters.swap(m_impl->drainWaiters);
    }
    for (const auto& drained : waiters)
        drained();
}

void CTcpProcessConnector::WatchStall()
{
    const std::weak_ptr<CProcessConnector> weak = GetSelf();
    const uint64_t mark = GetBytesSent();
    m_impl->stallTimer.ExpiresAfter(std::chrono::duration_cast<CDeadlineTimer::Clock::duration>(kStallLimit));
    m_impl->stallTimer.AsyncWait([weak, mark](const boost::system::error_code& error) {
        if (const auto self = std::static_pointer_cast<CTcpProcessConnector>(weak.lock()))
            self->m_impl->strand->Dispatch([self, error, mark] { self->HandleStallWatch(error, mark); });
    });
}

void CTcpProcessConnector::HandleStallWatch(const boost::system::error_code& error, uint64_t mark)
{
    if (error)
        return;
    uint64_t waiting = 0;
    {
        std::lock_guard held(m_impl->sendLock);
        if (!m_impl->lagging)
            return;
        waiting = m_impl->queuedBytes;
    }
    if (GetBytesSent() != mark) {
        WatchStall();
        return;
    }
    RD_LOG(LogLevel::Error, boost::wformat(L"CTcpProcessConnector::HandleStallWatch(): process %1% has read nothing "
                                           L"for %2% s, %3% bytes wait to be sent; closing the connection") %
                                GetProcessID() % kStallLimit.count() % waiting);
    CloseConnection(EventReadFailed);
}

// What is queued goes out in one gathered write: one command at a time would cost a system call
// and a wake-up of the peer per frame. The write is tried at once, and most are taken whole; only
// what the socket does not take waits for an asynchronous write.
void CTcpProcessConnector::WriteQueued()
{
    Impl& impl = *m_impl;
    if (!impl.inFlight.empty())
        return;
    for (;;) {
        {
            std::lock_guard held(impl.sendLock);
            if (impl.sendQueue.empty()) {
                impl.writeScheduled = false;
                break;
            }
            for (Impl::SendChunk& chunk : impl.sendQueue)
                impl.inFlight.push_back(std::move(chunk));
            impl.sendQueue.clear();
        }
        auto& buffers = impl.writeBuffers;
        buffers.clear();
        std::size_t total = 0;
        for (const Impl::SendChunk& chunk : impl.inFlight) {
            buffers.emplace_back(chunk.Data(), chunk.Size());
            total += chunk.Size();
        }
        boost::system::error_code error;
        if (!impl.nonBlocking)
            impl.nonBlocking = !impl.Socket().non_blocking(true, error);
        // Linux sockets raise no SIGPIPE here: asio sends with MSG_NOSIGNAL.
        const std::size_t written = error ? 0 : impl.Socket().write_some(buffers, error);
        Taken(written);
        if (!error && written == total) {
            WriteDone();
            continue;
        }
        if (error && error != boost::asio::error::would_block) {
            WriteFailed(error);
            return;
        }
        auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
        if (!self)
            return;
        // The buffers of what is still to go.
        std::size_t skipped = written;
        std::size_t first = 0;
        while (skipped >= buffers[first].size())
            skipped -= buffers[first++].size();
        buffers.erase(buffers.begin(), buffers.begin() + std::ptrdiff_t(first));
        buffers.front() += skipped;
        // The bytes are counted as the socket takes them, not only when the whole write is done:
        // a peer that reads slowly through a long write is seen to read.
        impl.asyncTaken = 0;
        const auto counting = [self](const boost::system::error_code& e, std::size_t transferred) -> std::size_t {
            self->TakenSoFar(transferred);
            return e ? 0 : 65536;
        };
        boost::asio::async_write(
            impl.Socket(), buffers, counting,
            boost::asio::bind_executor(impl.Strand(), [self](const boost::system::error_code& e, std::size_t count) {
                self->TakenSoFar(count);
                self->HandleWrite(e);
            }));
        return;
    }
    if (impl.shutdownWhenSent)
        ShutdownSending();
}

void CTcpProcessConnector::HandleWrite(const boost::system::error_code& error)
{
    if (error) {
        WriteFailed(error);
        return;
    }
    WriteDone();
    WriteQueued();
}

void CTcpProcessConnector::TakenSoFar(std::size_t transferred)
{
    Impl& impl = *m_impl;
    if (transferred > impl.asyncTaken)
        Taken(transferred - std::exchange(impl.asyncTaken, transferred));
}

void CTcpProcessConnector::Taken(std::size_t count)
{
    if (count == 0)
        return;
    AddBytesSent(count);
    {
        std::lock_guard held(m_impl->sendLock);
        m_impl->queuedBytes -= count;
    }
    ReleaseDrainWaiters(false);
}

// The frames in flight have all gone out.
void CTcpProcessConnector::WriteDone()
{
    Impl& impl = *m_impl;
    {
        std::lock_guard held(impl.sendLock);
        // One written copy buffer is kept; the others and the large frames go.
        for (Impl::SendChunk& chunk : impl.inFlight) {
            if (!chunk.large.data && impl.spareBuffer.capacity() == 0) {
                chunk.copied.clear();
                impl.spareBuffer.swap(chunk.copied);
            }
        }
    }
    impl.inFlight.clear();
}

void CTcpProcessConnector::WriteFailed(const boost::system::error_code& error)
{
    Impl& impl = *m_impl;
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
    // Nothing more is written: what is queued now goes, and later sends start afresh.
    std::deque<Impl::SendChunk> dropped;
    {
        std::lock_guard held(impl.sendLock);
        dropped.swap(impl.sendQueue);
        impl.queuedBytes = 0;
        impl.writeScheduled = false;
        std::vector<uint8_t>().swap(impl.spareBuffer);
    }
    impl.inFlight.clear();
    impl.shutdownWhenSent = false;
    ReleaseDrainWaiters(true);
}

void CTcpProcessConnector::Stop()
{
    SetStopped();
    auto self = std::static_pointer_cast<CTcpProcessConnector>(LockSelf());
    if (!self)
        return;
    // Posted like the writes, never run inline: the frames sent before it, also from the strand
    // itself a moment ago, are queued or in a write by the time it runs, and go out before the
    // half-close.
    m_impl->strand->Post([self] {
        Impl& impl = *self->m_impl;
        bool idle = false;
        {
            std::lock_guard held(impl.sendLock);
            idle = !impl.writeScheduled;
        }
        if (idle)
            self->ShutdownSending();
        else
            impl.shutdownWhenSent = true;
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
    m_impl->stallTimer.Cancel();
    // Nothing more is taken from the queue: whoever holds back for this peer goes on.
    ReleaseDrainWaiters(true);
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
