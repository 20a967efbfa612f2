// One participant's subscription to one stream. It links the participant's router with the
// stream's router and, for a cached stream that already holds data, replays the cache part by
// part, one part on its way at a time, before the subscriber takes the live packets. A replay
// that cannot go on gives way to the live packets, so no subscriber is left without the stream.
#pragma once

#include "transport/IStreamReader.h"

#include <boost/asio/basic_streambuf_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdasiolib {

class CMeetingControl;
class CParticipantRouter;
class CPriorizedCommandFactory;
class DataStreamRouter;
struct PriorizedCommmand;

class CSubscriber : public std::enable_shared_from_this<CSubscriber> {
public:
    CSubscriber(const std::shared_ptr<CParticipantRouter>& participant, const std::shared_ptr<DataStreamRouter>& stream,
                std::shared_ptr<CPriorizedCommandFactory> commandFactory);
    ~CSubscriber();
    CSubscriber(const CSubscriber&) = delete;
    CSubscriber& operator=(const CSubscriber&) = delete;

    std::shared_ptr<CParticipantRouter> GetParticipantRouter() const;
    std::shared_ptr<DataStreamRouter> GetDataStreamRouter() const;

    // The callback to make the cache reader with: FileWasRead, holding the subscriber weakly, so
    // that a subscriber and its reader never keep each other alive.
    IStreamReader::ReadCallback MakeReadCallback();
    void SetReader(std::shared_ptr<IStreamReader> reader);
    // Reads the first part; without a reader the subscriber takes the live packets at once.
    void StartReading();
    // The reader's callback: queues the part's whole records at the participant's router.
    void FileWasRead(boost::asio::basic_streambuf<>& buffer);
    // Runs when the last command of a replayed part has left the participant's queue.
    void OnBatchSent();
    // Whether the subscriber takes live packets; it starts to once it has replayed all that the
    // cache holds. Takes the stream router's lock.
    bool CheckCaughtUp();
    // Stops a replay for good (the subscription has ended); the reader is released.
    void EndReplay();

    bool IsCaughtUp() const { return m_CaughtUp.load(); }
    uint32_t GetReplayedBytes() const { return m_ReplayedBytes.load(); }
    bool HasReader() const;

private:
    // Under the stream router's lock: the replay gives way to the live packets, with a line.
    void TakeLivePackets(const wchar_t* where, const wchar_t* why);
    void ReadNextPart();
    // Under the stream router's lock: wraps the buffer's leading whole records into `batch` and
    // consumes them; the reason the replay cannot go on, or null.
    const wchar_t* TakeRecords(boost::asio::basic_streambuf<>& buffer, const DataStreamRouter& stream,
                               CMeetingControl& control, std::vector<std::shared_ptr<PriorizedCommmand>>& batch);
    std::shared_ptr<IStreamReader> TakeReader();
    std::wstring Name() const;

    // Guards the reader pointer only; never held while calling out.
    mutable std::mutex m_ReaderLock;
    std::shared_ptr<IStreamReader> m_Reader;
    const std::weak_ptr<CParticipantRouter> m_Participant;
    const std::weak_ptr<DataStreamRouter> m_Stream;
    // Changed under the stream router's lock.
    std::atomic<bool> m_CaughtUp{false};
    std::atomic<uint32_t> m_ReplayedBytes{0};
    // Bytes the last part left in the reader's buffer: a part that adds none means the store
    // has no more to give.
    std::size_t m_LeftInBuffer = 0;
    std::atomic<bool> m_Ended{false};
    const std::shared_ptr<CPriorizedCommandFactory> m_CommandFactory;
};

} // namespace rdasiolib
