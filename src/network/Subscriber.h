// One participant's subscription to one stream. It links the participant's router with the
// stream's router and, for a cached stream that already holds data, replays the cache part by
// part before the subscriber takes the live packets.
#pragma once

#include <boost/asio/basic_streambuf_fwd.hpp>

#include <cstdint>
#include <memory>

namespace rdasiolib {

class CParticipantRouter;
class CPriorizedCommandFactory;
class DataStreamRouter;
class IStreamReader;

class CSubscriber : public std::enable_shared_from_this<CSubscriber> {
public:
    // A cache record: mark, CCommand type, payload length, payload.
    static constexpr uint8_t kRecordMark0 = 0x17;
    static constexpr uint8_t kRecordMark1 = 0x24;
    static constexpr uint32_t kRecordHeaderSize = 5;

    CSubscriber(const std::shared_ptr<CParticipantRouter>& participant, const std::shared_ptr<DataStreamRouter>& stream,
                std::shared_ptr<CPriorizedCommandFactory> commandFactory);
    ~CSubscriber();

    std::shared_ptr<CParticipantRouter> GetParticipantRouter() const;
    std::shared_ptr<DataStreamRouter> GetDataStreamRouter() const;

    void SetReader(std::shared_ptr<IStreamReader> reader);
    void StartReading();
    // The reader's callback.
    void FileWasRead(boost::asio::basic_streambuf<>& buffer);
    // Runs when the last command of a replayed part has left the participant's queue.
    void OnBatchSent();
    bool CheckCaughtUp();

    bool IsCaughtUp() const { return m_CaughtUp; }
    uint32_t GetReplayedBytes() const { return m_ReplayedBytes; }

private:
    std::shared_ptr<IStreamReader> m_Reader;
    const std::weak_ptr<CParticipantRouter> m_Participant;
    const std::weak_ptr<DataStreamRouter> m_Stream;
    bool m_CaughtUp = false;
    uint32_t m_ReplayedBytes = 0;
    const std::shared_ptr<CPriorizedCommandFactory> m_CommandFactory;
};

} // namespace rdasiolib
