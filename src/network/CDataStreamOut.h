// An own data stream of a session: the commands queued on it and the buffer they are written into
// on their way into packets.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "network/StreamEntry.h"
#include "session/DataStream.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>

namespace rdhelper {
class CStreamData;
}

namespace rdnetwork {

class CDataStreamOut : public rdhelper::DataStream {
public:
    // Deflating at `compressionLevel` unless it is 1.
    explicit CDataStreamOut(uint32_t compressionLevel);
    ~CDataStreamOut() override;

    uint32_t PacketCounter = 0;
    std::shared_ptr<rdhelper::CStreamData> SendBuffer;
    std::deque<StreamEntry> Queue;
    // None before the first send.
    std::optional<std::chrono::system_clock::time_point> LastSend;
    bool Finished = false;
    // The next command starts a packet that restarts the stream. A subscriber that comes in later
    // than the stream's first packet waits for a restart: the packets it missed never come.
    bool RestartNext = false;
    // Others' subscription notices restart the stream at most once per subscriber while it stays
    // subscribed, and at most once a second (monotonic milliseconds): one that comes sooner is put
    // off to RestartAt, so that a late viewer still gets its restart.
    std::set<rdhelper::ParticipantIdentifier> NoticeRestarted;
    std::optional<uint64_t> LastNoticeRestart;
    std::optional<uint64_t> RestartAt;
};

} // namespace rdnetwork
