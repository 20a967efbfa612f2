// The legacy receiver's whole path for 8 MB of screen-like commands as the sender cut them into
// numbered, encrypted packets of the compressed class (after the raw greeting): through a session
// record's receiver to its accumulator, which decrypts, inflates, rebuilds each command and routes
// it to the session's command receiver. The yardsticks, over the same packets: Crypto++
// AES-256-OFB and zlib's inflate driven directly, and a memcpy of the commands' bytes. All rates
// are of the commands' serialised bytes. main prints ours, the yardsticks and the ratios.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/ZStream.h"
#include "crypto/CAESEncryption.h"
#include "network/DataCmdSender.h"
#include "network/LegacyDataAccumulator.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/LegacyTraffic.h"
#include "support/MemcpyYardstick.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// CMD_DATA4: id, ack, encrypted flag, send class, two zero bytes.
constexpr uint32_t kHeader = 12;
constexpr uint32_t kClassAt = 9;
constexpr uint8_t kCompressedClass = 136;
// The type of the screen commands.
constexpr uint8_t kScreenType = 30;
constexpr uint8_t kGreeting[rdnetwork::LegacyDataAccumulator::kGreetingSize] = {'R', 'D', 'V', ' ', '1', '5',
                                                                               '.', '0', '.', '9', 0,   1};

const Bytes& KeyMaterial()
{
    static const Bytes key(rdhelper::CAESEncryption::KeyMaterialSize, 0x6B);
    return key;
}

// What our sender puts on the wire for the greeting and the screen commands, at 32768 bytes a
// packet, each acknowledged as soon as it went out.
const std::vector<rdhelper::CCommand>& Packets()
{
    static const std::vector<rdhelper::CCommand> packets = [] {
        rdnetwork::RDSessionInformationManager registry;
        const auto session = rdbench::EncryptedSession(registry, KeyMaterial(), true);
        auto transport = std::make_shared<rdbench::CountingTransport>(true);
        session->RemoteSession = transport;
        rdnetwork::LegacyDataCmdSender& sender = *session->LegacyDataCmdSenderMember;
        sender.SendRawData(kGreeting, sizeof kGreeting);
        std::vector<rdhelper::BCommand> commands = rdbench::ScreenCommands();
        for (rdhelper::BCommand& command : commands) {
            sender.SendBCommand(command);
            sender.RemoveAcknowledged(session->PacketTracerInstance->LastPacketSent());
        }
        sender.Shutdown();
        session->RemoteSession.reset();
        return transport->kept;
    }();
    return packets;
}

uint64_t CompressedBytes()
{
    uint64_t total = 0;
    for (const rdhelper::CCommand& packet : Packets())
        total += packet.GetData()[kClassAt] == kCompressedClass ? packet.GetLength() - kHeader : 0;
    return total;
}

void SetServedBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations() * rdbench::SerialisedBytes()));
}

void BM_Ours(benchmark::State& state)
{
    const rdbench::Received expected{int64_t(rdbench::ScreenCommands().size()), CompressedBytes(),
                                     int32_t(Packets().size())};
    rdbench::ReceiveEachIteration(state, Packets(), KeyMaterial(), kScreenType, kCompressedClass, expected);
    SetServedBytes(state);
}

// The packets' payloads decrypted in order with one AES-256-OFB stream, and those of the
// compressed class inflated with one zlib stream.
void BM_InflateAndCipher(benchmark::State& state)
{
    const auto& packets = Packets();
    uint32_t largest = 0;
    for (const rdhelper::CCommand& packet : packets)
        largest = std::max(largest, packet.GetLength());
    Bytes plain(largest);
    Bytes inflated(64 * 1024);
    for (auto _ : state) {
        CryptoPP::OFB_Mode<CryptoPP::AES>::Decryption ofb(KeyMaterial().data(), rdhelper::CAESEncryption::KeySize,
                                                          KeyMaterial().data() + rdhelper::CAESEncryption::KeySize);
        z_stream z{};
        inflateInit2(&z, rdhelper::ZStreamDeflate::WindowBits);
        uint64_t produced = 0;
        for (const rdhelper::CCommand& packet : packets) {
            const uint32_t length = packet.GetLength() - kHeader;
            ofb.ProcessData(plain.data(), packet.GetData() + kHeader, length);
            if (packet.GetData()[kClassAt] != kCompressedClass)
                continue;
            z.next_in = plain.data();
            z.avail_in = length;
            do {
                z.next_out = inflated.data();
                z.avail_out = uInt(inflated.size());
                if (inflate(&z, Z_SYNC_FLUSH) < Z_OK)
                    break;
                produced += inflated.size() - z.avail_out;
                benchmark::DoNotOptimize(inflated.data());
            } while (z.avail_in != 0 || z.avail_out == 0);
        }
        inflateEnd(&z);
        if (produced != rdbench::SerialisedBytes()) {
            state.SkipWithError("the inflated bytes are not the commands'");
            break;
        }
    }
    SetServedBytes(state);
}

void BM_Memcpy(benchmark::State& state)
{
    rdbench::MemcpyRound round(rdbench::SerialisedBytes());
    for (auto _ : state)
        round.Run();
    SetServedBytes(state);
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    Packets();
    rdbench::RegisterRounds({{"ours", BM_Ours}, {"inflate+aes-ofb", BM_InflateAndCipher}, {"memcpy", BM_Memcpy}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
                                run.Unit(benchmark::kMillisecond);
                                if (entry.run == BM_Memcpy)
                                    run.MinTime(0.2);
                                else
                                    run.Iterations(10);
                            });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mb = 1e6;
    const double ours = reporter.Median("ours");
    const double yardstick = reporter.Median("inflate+aes-ofb");
    const double copying = reporter.Median("memcpy");
    std::printf("legacy receive of %.1f MB of screen-like commands in %zu packets, %.1f MB compressed (medians of %d "
                "rounds)\n",
                double(rdbench::SerialisedBytes()) / mb, Packets().size(), double(CompressedBytes()) / mb,
                rdbench::kRounds);
    std::printf("  ours (decrypt, inflate, parse, route): %.1f MB/s\n", ours / mb);
    std::printf("  inflate + AES-256-OFB: %.1f MB/s; ours / yardstick %.2f\n", yardstick / mb,
                rdbench::Ratio(ours, yardstick));
    std::printf("  memcpy: %.1f MB/s; ours / memcpy %.3f\n", copying / mb, rdbench::Ratio(ours, copying));
    benchmark::Shutdown();
    return 0;
}
