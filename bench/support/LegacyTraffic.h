// The traffic of the legacy data benchmarks: 8 MB of screen-like commands, which the sender's
// benchmark sends and the receiver's benchmark receives as the sender cut and encrypted them; a
// transport that completes every write at once; session records with encryption in place; and
// the timed loop of the receiving benchmarks.
#pragma once

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "crypto/CAESEncryption.h"
#include "network/CCommandReceiver.h"
#include "network/DataCmdSender.h"
#include "network/LegacyDataAccumulator.h"
#include "network/PacketTracer.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "transport/RemoteSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace rdbench {

constexpr size_t kScreenBytes = 8u << 20;
constexpr uint32_t kScreenTile = 128;

// Rows of 32-bit pixels in runs of one colour, most rows repeating the one above, about one pixel
// in fifty replaced by noise; cut into 128x128 tiles, each a command with its position.
inline const std::vector<rdhelper::BCommand>& ScreenCommands()
{
    static const std::vector<rdhelper::BCommand> commands = [] {
        constexpr size_t width = 1024;
        constexpr size_t height = kScreenBytes / 4 / width;
        std::mt19937 random(42);
        std::vector<uint32_t> pixels(width * height);
        for (size_t y = 0; y < height; ++y) {
            uint32_t* row = &pixels[y * width];
            const bool repeat = y > 0 && random() % 4 != 0;
            for (size_t x = 0; x < width;) {
                const size_t run = std::min<size_t>(8 + random() % 200, width - x);
                const uint32_t colour = random() & 0x00F0F0F0;
                for (size_t i = 0; i < run; ++i, ++x)
                    row[x] = repeat ? row[x - width] : colour;
            }
            for (size_t x = 0; x < width; ++x)
                if (random() % 50 == 0)
                    row[x] = random();
        }
        std::vector<rdhelper::BCommand> made;
        std::vector<uint8_t> tile(kScreenTile * kScreenTile * 4);
        for (uint32_t top = 0; top + kScreenTile <= height; top += kScreenTile) {
            for (uint32_t left = 0; left + kScreenTile <= width; left += kScreenTile) {
                for (uint32_t line = 0; line < kScreenTile; ++line)
                    std::memcpy(&tile[line * kScreenTile * 4], &pixels[(top + line) * width + left], kScreenTile * 4);
                rdhelper::BCommand command(30, rdhelper::BCommand::ClassSession);
                command.SetParamU32(1, left);
                command.SetParamU32(2, top);
                command.SetParam(3, tile.data(), int32_t(tile.size()));
                made.push_back(std::move(command));
            }
        }
        return made;
    }();
    return commands;
}

inline uint64_t SerialisedBytes()
{
    uint64_t total = 0;
    for (const auto& command : ScreenCommands())
        total += command.GetSerializedSize();
    return total;
}

// A transport whose writes complete at once; it counts what it was given, and keeps it when asked.
class CountingTransport : public rdasiolib::RemoteSession {
public:
    explicit CountingTransport(bool keep = false) : m_Keep(keep) {}
    void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler, uint32_t) override
    {
        bytes += command.GetLength();
        ++packets;
        if (m_Keep)
            kept.push_back(command);
        if (completion)
            completion({});
    }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t bytes = 0;
    uint64_t packets = 0;
    std::vector<rdhelper::CCommand> kept;

private:
    const bool m_Keep;
};

// A record whose encryption is in place and whose partner takes CMD_DATA4. Our sender encrypts
// with the key's first direction and our receiver decrypts with its second, so the sending and
// the receiving side load the same material into different directions.
inline std::shared_ptr<rdnetwork::RDSessionInformation>
EncryptedSession(rdnetwork::RDSessionInformationManager& registry, const std::vector<uint8_t>& material, bool sending)
{
    const auto session = registry.CreateSession(0);
    auto key = std::make_shared<rdhelper::CAESEncryption>();
    if (sending)
        key->SetKey(material.data(), uint32_t(material.size()));
    else
        key->SetKey2(material.data(), uint32_t(material.size()));
    session->SessionKey = key;
    session->EncryptionStatus = 1;
    session->PartnerProtocolVersion = 41;
    return session;
}

// What one pass of packets left in the receiving record.
struct Received {
    // Rebuilt commands of the counted type that reached the session's command receiver.
    int64_t commands = 0;
    // Payload bytes of the counted send class.
    uint64_t classBytes = 0;
    int32_t lastReceived = 0;
    bool operator==(const Received&) const = default;
};

// Each iteration hands the packets, timed, to the legacy receiver of a fresh encrypted record and
// checks what arrived against `expected`.
inline void ReceiveEachIteration(benchmark::State& state, const std::vector<rdhelper::CCommand>& packets,
                                 const std::vector<uint8_t>& material, uint8_t commandType, uint32_t sendClass,
                                 const Received& expected)
{
    rdnetwork::RDSessionInformationManager registry;
    for (auto _ : state) {
        state.PauseTiming();
        const auto session = EncryptedSession(registry, material, false);
        rdnetwork::LegacyDataCmdReceiver& receiver = *session->LegacyDataCmdReceiverMember;
        int64_t commands = 0;
        session->RDCommandReceiverMember->FilterSignal.connect([&commands, commandType](rdhelper::BCommand& command) {
            commands += command.GetType() == commandType;
            return true;
        });
        state.ResumeTiming();

        for (const rdhelper::CCommand& packet : packets)
            receiver.HandleCCommand(packet);

        state.PauseTiming();
        const Received received{commands, receiver.GetAccumulator().BytesOfClass(sendClass),
                                session->PacketTracerInstance->LastPacketReceived()};
        if (received != expected)
            state.SkipWithError("not every packet was delivered");
        receiver.Shutdown();
        session->LegacyDataCmdSenderMember->Shutdown();
        state.ResumeTiming();
    }
}

} // namespace rdbench
