#include "network/Subscriber.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"

#include <boost/asio/streambuf.hpp>
#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace rdasiolib {

CSubscriber::CSubscriber(const std::shared_ptr<CParticipantRouter>& participant,
                         const std::shared_ptr<DataStreamRouter>& stream,
                         std::shared_ptr<CPriorizedCommandFactory> commandFactory)
    : m_Participant(participant), m_Stream(stream), m_CommandFactory(std::move(commandFactory))
{
}

CSubscriber::~CSubscriber() = default;

std::shared_ptr<CParticipantRouter> CSubscriber::GetParticipantRouter() const { return m_Participant.lock(); }

std::shared_ptr<DataStreamRouter> CSubscriber::GetDataStreamRouter() const { return m_Stream.lock(); }

IStreamReader::ReadCallback CSubscriber::MakeReadCallback()
{
    return [weak = weak_from_this()](boost::asio::basic_streambuf<>& buffer) {
        if (const std::shared_ptr<CSubscriber> self = weak.lock())
            self->FileWasRead(buffer);
    };
}

void CSubscriber::SetReader(std::shared_ptr<IStreamReader> reader)
{
    std::lock_guard<std::mutex> lock(m_ReaderLock);
    m_Reader = std::move(reader);
}

bool CSubscriber::HasReader() const
{
    std::lock_guard<std::mutex> lock(m_ReaderLock);
    return m_Reader != nullptr;
}

std::shared_ptr<IStreamReader> CSubscriber::TakeReader()
{
    std::lock_guard<std::mutex> lock(m_ReaderLock);
    return std::exchange(m_Reader, nullptr);
}

void CSubscriber::StartReading() { ReadNextPart(); }

void CSubscriber::EndReplay()
{
    m_Ended = true;
    TakeReader();
}

bool CSubscriber::CheckCaughtUp()
{
    const std::shared_ptr<CParticipantRouter> participant = m_Participant.lock();
    const std::shared_ptr<DataStreamRouter> stream = m_Stream.lock();
    if (!participant || !stream)
        return false;
    if (m_CaughtUp.load(std::memory_order_acquire))
        return true;
    std::shared_ptr<IStreamReader> done;
    {
        std::lock_guard<std::recursive_mutex> lock(stream->GetLock());
        // More replayed than cached: the cache started anew since, and what it holds now is live.
        if (!m_CaughtUp && m_ReplayedBytes >= stream->GetCachedBytes()) {
            m_CaughtUp = true;
            done = TakeReader();
        }
    }
    return m_CaughtUp;
}

void CSubscriber::TakeLivePackets(const wchar_t* where, const wchar_t* why)
{
    if (m_CaughtUp.exchange(true))
        return;
    // Once per subscription, but a participant can subscribe again and again.
    const std::shared_ptr<DataStreamRouter> stream = m_Stream.lock();
    const std::shared_ptr<CMeetingControl> control = stream ? stream->GetMeetingControl() : nullptr;
    RD_LOG_LIMITED_IF(control ? &control->GetLogLimiter() : nullptr, L"CSubscriber: replay ends",
                      rdhelper::LogLevel::Warning,
                      boost::wformat(L"%1%::%2%(): replay ends after %3% bytes (%4%), taking live packets") % Name() %
                          where % m_ReplayedBytes.load() % why);
}

void CSubscriber::ReadNextPart()
{
    std::shared_ptr<IStreamReader> reader;
    {
        std::lock_guard<std::mutex> lock(m_ReaderLock);
        reader = m_Reader;
    }
    if (reader) {
        reader->ReadNext();
        return;
    }
    if (m_Ended || m_CaughtUp)
        return;
    // Nothing will read the cache for this subscriber: it must not wait for it.
    if (const std::shared_ptr<DataStreamRouter> stream = m_Stream.lock()) {
        std::lock_guard<std::recursive_mutex> lock(stream->GetLock());
        if (m_ReplayedBytes >= stream->GetCachedBytes())
            m_CaughtUp = true;
        else
            TakeLivePackets(L"ReadNextPart", L"no cache reader");
    }
}

void CSubscriber::OnBatchSent()
{
    if (m_Ended)
        return;
    if (!m_Participant.lock() || !m_Stream.lock()) {
        EndReplay();
        return;
    }
    if (!CheckCaughtUp())
        ReadNextPart();
}

void CSubscriber::FileWasRead(boost::asio::basic_streambuf<>& buffer)
{
    const std::shared_ptr<CParticipantRouter> participant = m_Participant.lock();
    const std::shared_ptr<DataStreamRouter> stream = m_Stream.lock();
    const std::shared_ptr<CMeetingControl> control = stream ? stream->GetMeetingControl() : nullptr;
    if (!participant || !stream || !control || m_Ended) {
        EndReplay();
        return;
    }

    std::vector<std::shared_ptr<PriorizedCommmand>> batch;
    std::shared_ptr<IStreamReader> done;
    bool readOn = false;
    {
        // Numbers are taken and the part handed on under the stream's lock, the lock under which
        // live packets are delivered, so that no live packet falls between the two.
        std::lock_guard<std::recursive_mutex> lock(stream->GetLock());
        if (m_CaughtUp || stream->GetSubscriber(participant->GetId()).get() != this) {
            done = TakeReader();
            return;
        }
        const bool addedNothing = buffer.size() <= m_LeftInBuffer;
        const wchar_t* stop = TakeRecords(buffer, *stream, *control, batch);
        m_LeftInBuffer = buffer.size();

        if (!batch.empty()) {
            batch.back()->m_OnDequeued = [self = shared_from_this()] { self->OnBatchSent(); };
            for (const std::shared_ptr<PriorizedCommmand>& command : batch)
                participant->SendPriorizedCommand(command);
        }
        if (!stop && batch.empty() && addedNothing)
            stop = L"the cache has no more to read";
        if (stop) {
            TakeLivePackets(L"FileWasRead", stop);
            done = TakeReader();
        } else if (batch.empty()) {
            RD_LOG_LIMITED(control->GetLogLimiter(), L"CSubscriber::FileWasRead(): no complete command!",
                           rdhelper::LogLevel::Warning, L"CSubscriber::FileWasRead(): no complete command!");
            readOn = true;
        }
    }
    if (readOn && !CheckCaughtUp())
        ReadNextPart();
}

const wchar_t* CSubscriber::TakeRecords(boost::asio::basic_streambuf<>& buffer, const DataStreamRouter& stream,
                                        CMeetingControl& control, std::vector<std::shared_ptr<PriorizedCommmand>>& batch)
{
    const uint8_t* data = static_cast<const uint8_t*>(buffer.data().data());
    const std::size_t size = buffer.size();
    const rdhelper::DataStream& properties = stream.m_Properties;
    const wchar_t* stop = nullptr;
    std::size_t at = 0;
    while (size - at > 4) {
        const uint8_t* record = data + at;
        if (record[0] != CacheRecord::kMark0 || record[1] != CacheRecord::kMark1) {
            RD_LOG_LIMITED(control.GetLogLimiter(), L"CSubscriber::FileWasRead() invalid MagicCode",
                           rdhelper::LogLevel::Error, L"CSubscriber::FileWasRead() invalid MagicCode");
            stop = L"wrong record mark";
            break;
        }
        const uint32_t length = rdhelper::ReadLittleEndian<uint16_t>(record + CacheRecord::kLengthOffset);
        if (size - at < CacheRecord::kHeaderSize + length)
            break;
        if (!m_CommandFactory) {
            stop = L"no command factory";
            break;
        }
        // Wrapped as the stream router wraps a live packet, numbered in the same sequence.
        const rdhelper::CCommand command(record[CacheRecord::kTypeOffset], record + CacheRecord::kHeaderSize, length);
        batch.push_back(m_CommandFactory->Create(command, properties.priority, control.NextCommandNumber(),
                                                 properties.flag103, properties.streamId, {}, {}));
        at += CacheRecord::kHeaderSize + length;
        m_ReplayedBytes += CacheRecord::kHeaderSize + length;
    }
    buffer.consume(at);
    return stop;
}

std::wstring CSubscriber::Name() const
{
    const std::shared_ptr<CParticipantRouter> participant = m_Participant.lock();
    const std::shared_ptr<DataStreamRouter> stream = m_Stream.lock();
    return L"CSubscriber[" + (stream ? std::to_wstring(stream->GetStreamId()) : std::wstring(L"-")) + L"," +
           (participant ? CMeetingControl::IdText(participant->GetId()) : std::wstring(L"-")) + L"]";
}

} // namespace rdasiolib
