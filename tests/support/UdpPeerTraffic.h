// The traffic of the UDP peer program (tests/support/programs/udp_peer.cpp): a seeded series of
// messages of up to 32 KiB, each cut into pieces that fit one datagram, on data streams and as
// control commands; and the check of what arrives, per stream: each message in order, whole, with
// its CRC-32, counted as received, lost, repeated or changed.
#pragma once

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace rdtest {

class UdpPeerTraffic {
public:
    static constexpr uint32_t kMaxMessage = 32768;
    static constexpr uint32_t kStreamCount = 4;
    // A datagram carries at most 1008 bytes of frame: the version 1 header, the data-stream
    // header (kept for control commands too, so that both kinds cut alike) and the piece header.
    static constexpr uint32_t kStreamHeader = 12;
    static constexpr uint32_t kPieceHeader = 20;
    static constexpr uint32_t kPieceBytes = 1008 - rdhelper::CCommand::V1HeaderSize - kStreamHeader - kPieceHeader;
    static constexpr uint32_t kPieceMagic = 0x52445550;
    // Keys of the ordered lines: the data streams 1 to kStreamCount, and the control commands.
    static constexpr uint32_t kControlKey = 0;

    struct Message {
        uint32_t key = 0;
        uint32_t number = 0;
        std::vector<uint8_t> bytes;
    };

    explicit UdpPeerTraffic(uint64_t seed) : m_Random(seed) {}

    // Mostly small, some of a few KiB, a few up to kMaxMessage; one in five a control command.
    Message Next()
    {
        Message message;
        message.key = Uniform(0, 4) == 0 ? kControlKey : Uniform(1, kStreamCount);
        message.number = ++m_Numbers[message.key];
        const uint32_t band = Uniform(0, 99);
        const uint32_t size = band < 90 ? Uniform(1, 1024) : band < 99 ? Uniform(1025, 8192) : Uniform(8193, kMaxMessage);
        message.bytes.resize(size);
        uint64_t word = m_Random();
        for (uint32_t i = 0; i < size; ++i) {
            if (i % 8 == 0 && i)
                word = m_Random();
            message.bytes[i] = uint8_t(word >> (8 * (i % 8)));
        }
        return message;
    }

    // The message's commands, in order.
    std::vector<rdhelper::CCommand> Cut(const Message& message)
    {
        std::vector<rdhelper::CCommand> commands;
        const uint32_t total = uint32_t(message.bytes.size());
        const uint32_t crc = Crc32(message.bytes.data(), total);
        for (uint32_t offset = 0; offset < total; offset += kPieceBytes) {
            const uint32_t length = std::min(kPieceBytes, total - offset);
            std::vector<uint8_t> data(kStreamHeader + kPieceHeader + length);
            const bool stream = message.key != kControlKey;
            if (stream) {
                rdhelper::WriteLittleEndian<uint32_t>(data.data() + 4, ++m_StreamSequences[message.key]);
                rdhelper::WriteLittleEndian<uint32_t>(data.data() + 8, message.key);
            }
            uint8_t* piece = data.data() + kStreamHeader;
            rdhelper::WriteLittleEndian<uint32_t>(piece, kPieceMagic);
            rdhelper::WriteLittleEndian<uint32_t>(piece + 4, message.number);
            rdhelper::WriteLittleEndian<uint32_t>(piece + 8, total);
            rdhelper::WriteLittleEndian<uint32_t>(piece + 12, offset);
            rdhelper::WriteLittleEndian<uint32_t>(piece + 16, crc);
            std::copy_n(message.bytes.data() + offset, length, piece + kPieceHeader);
            commands.emplace_back(stream ? rdhelper::CMD_DATA_STREAM : rdhelper::CMD_MEETING_CONTROL, data.data(),
                                  uint32_t(data.size()));
        }
        return commands;
    }

    static uint32_t Crc32(const uint8_t* data, uint32_t length)
    {
        return uint32_t(crc32(crc32(0L, Z_NULL, 0), data, length));
    }

private:
    uint32_t Uniform(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(m_Random); }

    std::mt19937_64 m_Random;
    std::map<uint32_t, uint32_t> m_Numbers;
    // A data stream's packets are numbered from 1 on.
    std::map<uint32_t, uint32_t> m_StreamSequences;
};

// Not locked: fed from the session's strand only.
class UdpPeerCheck {
public:
    struct Counts {
        uint64_t received = 0;
        uint64_t bytes = 0;
        uint64_t lost = 0;
        uint64_t repeated = 0;
        uint64_t changed = 0;
    };

    // A command of either kind; others are no pieces.
    void Take(const rdhelper::CCommand& command)
    {
        const bool stream = command.GetType() == rdhelper::CMD_DATA_STREAM;
        const uint32_t header = UdpPeerTraffic::kStreamHeader + UdpPeerTraffic::kPieceHeader;
        if (command.GetLength() < header) {
            ++m_Counts.changed;
            return;
        }
        const uint8_t* data = command.GetData();
        const uint32_t key = stream ? rdhelper::ReadLittleEndian<uint32_t>(data + 8) : UdpPeerTraffic::kControlKey;
        const uint8_t* piece = data + UdpPeerTraffic::kStreamHeader;
        const uint32_t number = rdhelper::ReadLittleEndian<uint32_t>(piece + 4);
        const uint32_t total = rdhelper::ReadLittleEndian<uint32_t>(piece + 8);
        const uint32_t offset = rdhelper::ReadLittleEndian<uint32_t>(piece + 12);
        const uint32_t length = command.GetLength() - header;
        if (rdhelper::ReadLittleEndian<uint32_t>(piece) != UdpPeerTraffic::kPieceMagic || (stream && key == 0) ||
            total > UdpPeerTraffic::kMaxMessage || uint64_t(offset) + length > total || number == 0) {
            ++m_Counts.changed;
            return;
        }
        Line& line = m_Lines[key];
        if (number == line.skipped)
            return;
        if (number < line.next || (number == line.next && offset < line.bytes.size())) {
            ++m_Counts.repeated;
            Note("repeated", key, number, offset, line);
            return;
        }
        if (number > line.next) {
            // Messages that never came, the one begun among them.
            Note("gap", key, number, offset, line);
            m_Counts.lost += number - line.next;
            line.next = number;
            line.bytes.clear();
        }
        if (offset != line.bytes.size()) {
            // A piece of this message is missing: the message is lost, its other pieces skipped.
            Note("missing piece", key, number, offset, line);
            ++m_Counts.lost;
            line.skipped = number;
            ++line.next;
            line.bytes.clear();
            return;
        }
        line.bytes.insert(line.bytes.end(), piece + UdpPeerTraffic::kPieceHeader, piece + UdpPeerTraffic::kPieceHeader + length);
        if (line.bytes.size() < total)
            return;
        if (UdpPeerTraffic::Crc32(line.bytes.data(), total) == rdhelper::ReadLittleEndian<uint32_t>(piece + 16)) {
            ++m_Counts.received;
            m_Counts.bytes += total;
        } else {
            ++m_Counts.changed;
        }
        ++line.next;
        line.bytes.clear();
    }

    const Counts& GetCounts() const { return m_Counts; }
    // The first few faults, described, for a failing run's output.
    const std::vector<std::string>& GetNotes() const { return m_Notes; }

private:
    struct Line {
        uint32_t next = 1;
        std::vector<uint8_t> bytes;
        // The message whose missing piece made it lost.
        uint32_t skipped = 0;
    };

    void Note(const char* what, uint32_t key, uint32_t number, uint32_t offset, const Line& line)
    {
        if (m_Notes.size() < kNoteLimit)
            m_Notes.push_back(std::string(what) + " key=" + std::to_string(key) + " number=" + std::to_string(number) +
                              " offset=" + std::to_string(offset) + " expected=" + std::to_string(line.next) + "/" +
                              std::to_string(line.bytes.size()));
    }

    static constexpr std::size_t kNoteLimit = 10;
    std::map<uint32_t, Line> m_Lines;
    Counts m_Counts;
    std::vector<std::string> m_Notes;
};

} // namespace rdtest
