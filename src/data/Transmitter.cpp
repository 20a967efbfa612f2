#include "data/Transmitter.h"

#include "core/CEvent.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "data/TransmissionControl.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace rddatatransceiver {

namespace {

std::atomic<uint32_t> g_liveThreads{0};

// A manual clock moves only when a test advances it, waking nobody: look at it now and then.
constexpr uint64_t kManualClockGlanceMicroseconds = 5000;

// Waits on an event for at most `limit` microseconds of the monotonic clock.
int32_t WaitWithin(rdhelper::CEvent& event, uint64_t limit)
{
    using rdplatform::MonotonicClock;
    const uint64_t deadline = MonotonicClock::NowMicroseconds() + limit;
    for (;;) {
        const uint64_t now = MonotonicClock::NowMicroseconds();
        if (now >= deadline)
            return rdhelper::CEvent::TimedOut;
        uint64_t wait = deadline - now;
        if (MonotonicClock::IsManual())
            wait = std::min(wait, kManualClockGlanceMicroseconds);
        const int32_t result = event.Wait(std::chrono::microseconds(wait));
        if (result != rdhelper::CEvent::TimedOut)
            return result;
    }
}

} // namespace

// What the transmitter's thread uses; it outlives the transmitter while a thread that was let go
// is still ending.
struct Transmitter::Shared {
    Shared(std::weak_ptr<void> owner, Callback callback, TransmissionID id, uint32_t pid,
           std::shared_ptr<TransmissionControl> control)
        : owner(std::move(owner)), callback(std::move(callback)), id(id), pid(pid), control(std::move(control)),
          log([id] { return (boost::wformat(L"Transmitter[%1%]") % id).str(); })
    {
    }

    void Emit(const TransmitterEvent& event) const
    {
        if (callback)
            callback(owner.lock(), event);
    }
    void Emit(uint32_t code) const
    {
        TransmitterEvent event;
        event.code = code;
        event.transmissionID = id;
        event.pid = pid;
        Emit(event);
    }
    std::shared_ptr<ITransmissionData> Data() const
    {
        std::lock_guard lock(dataLock);
        return data;
    }
    std::wstring CacheFilePath() const
    {
        std::lock_guard lock(dataLock);
        return cacheFilePath;
    }

    const std::weak_ptr<void> owner;
    const Callback callback;
    const TransmissionID id;
    const uint32_t pid;
    const std::shared_ptr<TransmissionControl> control;
    rdhelper::LogRepeatLimiter log;

    mutable std::mutex dataLock;
    std::shared_ptr<ITransmissionData> data;
    std::wstring cacheFilePath;

    std::atomic<uint32_t> sent{0};         // written by the transmitter's thread
    std::atomic<uint32_t> acknowledged{0}; // written by the acknowledging thread
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<bool> finished{true};
    // Set when a read failed or was aborted: nothing more is read until the next Transmit.
    std::atomic<bool> readStopped{false};
    std::atomic<uint32_t> format{0};
    std::atomic<uint32_t> startIndex{~0u};
    // Counts Transmit calls, so that a run notices that a new transmission has replaced it.
    std::atomic<uint64_t> generation{0};
};

// One thread of the transmitter with its two wake-ups.
struct Transmitter::Worker {
    rdhelper::CEvent acknowledgement{true}; // Signalled: go on, Stopped: stop
    rdhelper::CEvent work{true};            // Signalled: a transmission waits, Stopped: stop
    std::atomic<bool> interrupted{false};
    std::atomic<bool> ended{false};

    void Interrupt()
    {
        interrupted = true;
        acknowledgement.Set(rdhelper::CEvent::Stopped, true);
        work.Set(rdhelper::CEvent::Stopped, true);
    }
};

namespace {

using Shared = Transmitter::Shared;
using Worker = Transmitter::Worker;

class TransmissionRun {
public:
    TransmissionRun(Shared& shared, Worker& worker, ITransmissionData& data, uint64_t generation)
        : m_shared(shared), m_worker(worker), m_data(data), m_generation(generation)
    {
    }

    void Transmit()
    {
        m_data.SelectItem(m_shared.startIndex);
        const std::wstring cacheFilePath = m_shared.CacheFilePath();
        if (!cacheFilePath.empty())
            m_data.SaveToFile(cacheFilePath);
        m_packageSize = m_shared.control->GetPackageSize();
        m_buffer.reset(new uint8_t[std::max<uint32_t>(m_packageSize, 1)]);

        while (Current() && !m_shared.finished) {
            // The first wake-up is Transmit's own; later ones are acknowledgements. Only a
            // window that waits for them is limited in time: after a failed read the owner
            // ends the transmission.
            const bool waitsForAcknowledgement = m_shared.sent > m_shared.acknowledged && !m_shared.readStopped;
            const int32_t woke = waitsForAcknowledgement
                                     ? WaitWithin(m_worker.acknowledgement, TransmissionControl::GetWaitTimeoutMicroseconds())
                                     : m_worker.acknowledgement.Wait(rdhelper::CEvent::NoTimeout);
            if (!Current())
                break;
            if (woke == rdhelper::CEvent::TimedOut) {
                TimedOut();
                break;
            }
            if (woke != rdhelper::CEvent::Signalled)
                break;
            if (!m_shared.readStopped)
                SendWindow();
        }
        m_data.Close();
    }

private:
    bool Current() const { return !m_worker.interrupted && m_shared.generation == m_generation; }

    void TimedOut()
    {
        if (m_shared.finished.exchange(true))
            return;
        RD_LOG_LIMITED(m_shared.log, L"Transmitter: no acknowledgement", rdhelper::LogLevel::Error,
                       boost::wformat(L"Transmitter::RunTransmission: No acknowledgement within %1% ms, aborting "
                                      L"transmission: %2%") %
                           TransmissionControl::GetWaitTimeout() % m_shared.id);
        TransmitterEvent event;
        event.code = TransmitterEvent::Aborted;
        event.transmissionID = m_shared.id;
        event.pid = m_shared.pid;
        event.timedOut = true;
        m_shared.Emit(event);
    }

    void SendWindow()
    {
        // The window is checked before each read too: acknowledgements that arrived while this
        // thread was sending leave a wake-up behind that must not send beyond the window.
        while (m_shared.sent - m_shared.acknowledged <= m_shared.control->GetSendAhead()) {
            uint32_t bytesRead = 0;
            const auto result = m_data.Read(m_buffer.get(), m_packageSize, bytesRead);
            bytesRead = std::min(bytesRead, m_packageSize);
            HandleDataChunkResult(result, bytesRead);
            if (bytesRead != m_packageSize || !Current() || m_shared.finished || m_shared.readStopped)
                return;
        }
    }

    void HandleDataChunkResult(ITransmissionData::ReadResult result, uint32_t bytesRead)
    {
        switch (result) {
        case ITransmissionData::Success: {
            ++m_shared.sent;
            m_shared.bytesSent += bytesRead;
            const bool last = bytesRead < m_packageSize;
            TransmitterEvent event;
            event.code = TransmitterEvent::PackageRead;
            event.transmissionID = m_shared.id;
            event.pid = m_shared.pid;
            event.size = bytesRead;
            event.data = m_buffer.get();
            if (last)
                event.appendedItems = AppendItems(bytesRead);
            m_shared.Emit(event);
            // The callback may have stopped or replaced this transmission, or aborted it.
            if (!last || !Current() || m_shared.finished.exchange(true))
                return;
            RD_LOG(rdhelper::LogLevel::Verbose,
                   boost::wformat(L"Transmitter::HandleDataChunkResult: Last package sent, data complete, transmission: %1%") %
                       m_shared.id);
            m_shared.Emit(TransmitterEvent::Complete);
            return;
        }
        case ITransmissionData::Failed:
            m_shared.readStopped = true;
            m_shared.Emit(TransmitterEvent::ReadError);
            return;
        case ITransmissionData::Aborted:
            m_shared.readStopped = true;
            m_shared.Emit(TransmitterEvent::Aborted);
            return;
        }
    }

    // The small items after the current one that fit into the rest of its last package.
    std::vector<ExtendedData> AppendItems(uint32_t used)
    {
        std::vector<ExtendedData> items;
        const auto& control = m_shared.control;
        if (!m_data.SupportsBundling() || !control || !control->IsBundlingEnabled())
            return items;
        const uint32_t format = m_shared.format;
        const uint32_t count = m_data.ItemCount();
        uint64_t filled = used;
        for (uint64_t index = uint64_t(m_shared.startIndex) + 1; index < count; ++index) {
            m_data.SelectItem(uint32_t(index));
            const uint64_t size = m_data.ItemSize();
            if (size > m_packageSize || filled + size + 12 >= m_packageSize)
                break;
            auto bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
            uint32_t bytesRead = 0;
            if (size && m_data.Read(bytes.data.get(), uint32_t(size), bytesRead) != ITransmissionData::Success)
                break;
            bytes.length = std::min<uint32_t>(bytesRead, uint32_t(size));
            filled += 12 + bytes.length;
            items.emplace_back(format, uint32_t(index), std::move(bytes));
        }
        return items;
    }

    Shared& m_shared;
    Worker& m_worker;
    ITransmissionData& m_data;
    const uint64_t m_generation;
    uint32_t m_packageSize = 0;
    std::unique_ptr<uint8_t[]> m_buffer; // one per run, reused for every package
};

void TransmitterThreadMain(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Worker>& worker)
{
    pthread_setname_np(pthread_self(), "FileTransmitter");
    rdhelper::LogThreadPriority(L"FileTransmitter");
    const std::shared_ptr<ITransmissionData> data = shared->Data();
    if (shared->control && data) {
        data->Begin();
        while (!worker->interrupted) {
            if (worker->work.Wait(rdhelper::CEvent::NoTimeout) != rdhelper::CEvent::Signalled || worker->interrupted)
                break;
            TransmissionRun(*shared, *worker, *data, shared->generation).Transmit();
        }
        data->End();
    }
    worker->ended = true;
}

} // namespace

Transmitter::Transmitter(std::weak_ptr<void> owner, Callback callback, TransmissionID id, uint32_t pid,
                         std::shared_ptr<TransmissionControl> control, rdhelper::ParticipantIdentifier participant)
    : m_participant(participant),
      m_shared(std::make_shared<Shared>(std::move(owner), std::move(callback), id, pid, std::move(control)))
{
}

Transmitter::~Transmitter()
{
    Abort();
    // Dropped from inside its own callback: the thread ends on its own, holding what it shares.
    std::lock_guard lock(m_threadLock);
    for (std::thread& thread : m_retired) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

uint32_t Transmitter::LiveThreads() { return g_liveThreads; }

void Transmitter::SetTransmissionData(std::shared_ptr<ITransmissionData> data)
{
    Stop();
    {
        std::lock_guard lock(m_shared->dataLock);
        m_shared->data = data;
    }
    if (data && m_shared->control)
        m_shared->control->SetDynamicChunksByTotalSize(data->TotalSize());
}

bool Transmitter::HasTransmissionData() const { return m_shared->Data() != nullptr; }

void Transmitter::Transmit(uint32_t format, int32_t startIndex, uint32_t packageSize)
{
    bool replace = !m_shared->finished;
    {
        std::lock_guard lock(m_threadLock);
        // A thread that ended (it had no data) cannot take the transmission.
        replace = replace || (m_worker && m_worker->ended);
    }
    if (replace)
        EndThread();
    JoinRetired();
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"Transmitter:: Transmit: Start Transmission of %1%") % m_shared->id);

    ++m_shared->generation;
    m_shared->format = format;
    m_shared->startIndex = startIndex == -1 ? 0u : uint32_t(startIndex);
    if (packageSize != 0 && m_shared->control)
        m_shared->control->SetPackageSize(packageSize);
    m_shared->sent = 0;
    m_shared->acknowledged = 0;
    m_shared->readStopped = false;
    m_shared->finished = false;

    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_threadLock);
        if (!m_worker) {
            m_worker = std::make_shared<Worker>();
            ++g_liveThreads;
            m_thread = std::thread([shared = m_shared, worker = m_worker]() mutable {
                {
                    // Released before the count drops: a thread that was let go leaves nothing behind.
                    const auto ownShared = std::move(shared);
                    const auto ownWorker = std::move(worker);
                    TransmitterThreadMain(ownShared, ownWorker);
                }
                --g_liveThreads;
            });
        }
        worker = m_worker;
    }
    worker->work.Set(rdhelper::CEvent::Signalled, true);
    worker->acknowledgement.Set(rdhelper::CEvent::Signalled, true);
}

void Transmitter::Ack()
{
    // An acknowledgement of a package that was never sent would open the window beyond its size.
    uint32_t acknowledged = m_shared->acknowledged;
    do {
        if (acknowledged >= m_shared->sent) {
            RD_LOG_LIMITED(m_shared->log, L"Transmitter::Ack: unexpected", rdhelper::LogLevel::Error,
                           boost::wformat(L"Transmitter::Ack: Acknowledgement without an unacknowledged package, "
                                          L"transmission: %1%") %
                               m_shared->id);
            return;
        }
    } while (!m_shared->acknowledged.compare_exchange_weak(acknowledged, acknowledged + 1));

    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_threadLock);
        worker = m_worker;
    }
    if (worker)
        worker->acknowledgement.Set(rdhelper::CEvent::Signalled, true);
    if (m_shared->finished && acknowledged + 1 == m_shared->sent)
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"Transmitter::Ack: Last package acknowledged, data complete, transmission: %1%") % m_shared->id);
}

uint64_t Transmitter::GetBytesSent() const { return m_shared->bytesSent; }

void Transmitter::Abort()
{
    if (!m_shared->finished.exchange(true)) {
        // A partner that asks for a running transmission again has it aborted each time.
        RD_LOG_LIMITED_IF(m_shared->control ? &m_shared->control->Log() : nullptr, L"Transmitter:: Abort: Aborting transfer",
                          rdhelper::LogLevel::Info, boost::wformat(L"Transmitter:: Abort: Aborting transfer, id %1%") % m_shared->id);
        m_shared->Emit(TransmitterEvent::Aborted);
    }
    Stop();
}

bool Transmitter::IsRunning() const { return !m_shared->finished; }

void Transmitter::SetCacheFilePath(const std::wstring& path)
{
    std::lock_guard lock(m_shared->dataLock);
    m_shared->cacheFilePath = path;
}

void Transmitter::SignalNoData() { m_shared->Emit(TransmitterEvent::NoData); }

void Transmitter::Stop()
{
    m_shared->finished = true;
    m_shared->sent = 0;
    m_shared->acknowledged = 0;
    {
        std::lock_guard lock(m_shared->dataLock);
        m_shared->data.reset();
    }
    EndThread();
    JoinRetired();
}

void Transmitter::EndThread()
{
    std::shared_ptr<Worker> worker;
    std::thread thread;
    {
        std::lock_guard lock(m_threadLock);
        worker = std::move(m_worker);
        thread = std::move(m_thread);
    }
    if (worker)
        worker->Interrupt();
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id()) {
        std::lock_guard lock(m_threadLock);
        m_retired.push_back(std::move(thread));
    } else {
        thread.join();
    }
}

void Transmitter::JoinRetired()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(m_threadLock);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if (it->get_id() == std::this_thread::get_id()) {
                ++it;
            } else {
                ended.push_back(std::move(*it));
                it = m_retired.erase(it);
            }
        }
    }
    for (std::thread& thread : ended)
        thread.join();
}

} // namespace rddatatransceiver
