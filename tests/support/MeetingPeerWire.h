// What the meeting host and meeting peer programs (tests/support/programs) share: participant IDs
// as their command lines give them, the numbered data-stream packets the peers send (the packet
// number and a CRC-32 of the rest behind the data-stream header) and their check on receipt, and
// the one clock that all the processes of a run stamp their lines with.
#pragma once

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/ParticipantIdentifier.h"

#include <zlib.h>

#include <csignal>
#include <pthread.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace rdtest::meetingwire {

// The end and leave signals are taken only by the main thread, in sigwait: call first in main, so
// that every thread started later inherits the mask. A closed peer's socket is an error, not a signal.
inline sigset_t BlockProgramSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1})
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signals;
}

constexpr uint16_t kMeetingControlCommand = 57;
constexpr uint16_t kDataStreamCommand = 107;
constexpr uint16_t kDataStreamHeaderSize = 12;
// Behind the header: the packet number and the CRC-32 of what follows them.
constexpr uint32_t kBodyOffset = kDataStreamHeaderSize + 8;
constexpr uint32_t kMinPacketBytes = kBodyOffset;
// Every participant of a run has this session number; its client number tells it apart.
constexpr int32_t kMeeting = 42;

inline rdhelper::ParticipantIdentifier Participant(int32_t number) { return {kMeeting, number}; }

inline std::string Text(const rdhelper::ParticipantIdentifier& id) { return std::to_string(id.GetHigh()); }

// Milliseconds of the system-wide monotonic clock, comparable between the processes of a run.
inline uint64_t NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

inline uint32_t Crc32(const uint8_t* data, std::size_t length)
{
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), data, uInt(length)));
}

// A packet of `bytes` payload bytes (at least kMinPacketBytes): the version-1 header, the number,
// the CRC-32, then bytes that differ from packet to packet.
inline rdhelper::CCommand MakePacket(uint32_t streamId, uint32_t number, uint32_t bytes)
{
    std::vector<uint8_t> payload(bytes < kMinPacketBytes ? kMinPacketBytes : bytes);
    rdhelper::WriteLittleEndian<uint16_t>(payload.data(), kDataStreamHeaderSize);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 4, number);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 8, streamId);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + kDataStreamHeaderSize, number);
    uint32_t state = number * 2654435761u + streamId;
    for (std::size_t i = kBodyOffset; i < payload.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        payload[i] = uint8_t(state >> 24);
    }
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + kDataStreamHeaderSize + 4,
                                          Crc32(payload.data() + kBodyOffset, payload.size() - kBodyOffset));
    return rdhelper::CCommand(kDataStreamCommand, payload.data(), uint32_t(payload.size()));
}

struct ReceivedPacket {
    uint32_t streamId = 0;
    uint32_t number = 0;
    // The number in the header and the body agree and the CRC-32 holds.
    bool intact = false;
};

inline ReceivedPacket ReadPacket(const rdhelper::CCommand& packet)
{
    ReceivedPacket read;
    if (packet.GetLength() < kMinPacketBytes)
        return read;
    const uint8_t* data = packet.GetData();
    read.number = rdhelper::ReadLittleEndian<uint32_t>(data + 4);
    read.streamId = rdhelper::ReadLittleEndian<uint32_t>(data + 8);
    read.intact = rdhelper::ReadLittleEndian<uint16_t>(data) == kDataStreamHeaderSize &&
                  rdhelper::ReadLittleEndian<uint32_t>(data + kDataStreamHeaderSize) == read.number &&
                  rdhelper::ReadLittleEndian<uint32_t>(data + kDataStreamHeaderSize + 4) ==
                      Crc32(data + kBodyOffset, packet.GetLength() - kBodyOffset);
    return read;
}

// One line per event, each stamped with NowMs and flushed at once, so that a test reads it while
// the program runs; safe from any thread.
class LineRecord {
public:
    explicit LineRecord(const std::string& path) : m_out(path, std::ios::app)
    {
        if (!m_out)
            throw std::runtime_error("cannot open " + path);
    }
    void Write(const std::string& line)
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_out << line << " t=" << NowMs() << std::endl;
    }

private:
    std::mutex m_lock;
    std::ofstream m_out;
};

} // namespace rdtest::meetingwire
