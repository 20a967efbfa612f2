// The legacy sender's whole path for 8 MB of screen-like commands: serialised into the compressed
// class stream, cut into numbered packets at 32768 and at 2048 bytes, encrypted, kept until the
// partner's acknowledgement and handed to a transport that completes every write at once. The
// yardstick is zlib driven directly with the class stream's parameters and a sync flush per
// command, then Crypto++ AES-256-OFB over the compressed bytes; zlib at level 2 with the same
// cipher is shown beside it. main prints ours, the yardstick and their ratio.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/ZStream.h"
#include "crypto/CAESEncryption.h"
#include "network/DataCmdSender.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/LegacyTraffic.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& KeyMaterial()
{
    static const Bytes key(rdhelper::CAESEncryption::KeyMaterialSize, 0x5A);
    return key;
}

void BM_Ours(benchmark::State& state)
{
    const bool prioritised = state.range(0) == 2048;
    const auto& commands = rdbench::ScreenCommands();
    rdnetwork::RDSessionInformationManager registry;
    uint64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto session = rdbench::EncryptedSession(registry, KeyMaterial(), true);
        session->StreamsStarted = prioritised;
        auto transport = std::make_shared<rdbench::CountingTransport>();
        session->RemoteSession = transport;
        rdnetwork::LegacyDataCmdSender& sender = *session->LegacyDataCmdSenderMember;
        std::vector<rdhelper::BCommand> batch = commands;
        state.ResumeTiming();

        for (rdhelper::BCommand& command : batch) {
            sender.SendBCommand(command);
            // The partner acknowledges what has arrived.
            sender.RemoveAcknowledged(session->PacketTracerInstance->LastPacketSent());
        }

        state.PauseTiming();
        if (sender.GetMaxPacketSize() != uint32_t(state.range(0)) || transport->packets == 0)
            state.SkipWithError("not sent at the packet size");
        packets = transport->packets;
        sender.Shutdown();
        session->RemoteSession.reset();
        state.ResumeTiming();
    }
    state.counters["packets"] = double(packets);
    state.SetBytesProcessed(int64_t(state.iterations() * rdbench::SerialisedBytes()));
}

// zlib straight over the serialised commands, a sync flush after each, then AES-256-OFB over the
// compressed bytes.
void RawDeflateAndCipher(benchmark::State& state, int level, int strategy)
{
    std::vector<Bytes> serialised;
    for (const auto& command : rdbench::ScreenCommands()) {
        const auto bytes = command.Serialize();
        serialised.emplace_back(bytes.begin(), bytes.end());
    }
    Bytes out;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, rdhelper::ZStreamDeflate::WindowBits,
                     rdhelper::ZStreamDeflate::MemoryLevel, strategy);
        CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption ofb(KeyMaterial().data(), rdhelper::CAESEncryption::KeySize,
                                                          KeyMaterial().data() + rdhelper::CAESEncryption::KeySize);
        for (const Bytes& piece : serialised) {
            out.resize(deflateBound(&z, uLong(piece.size())) + 64);
            z.next_in = const_cast<Bytef*>(piece.data());
            z.avail_in = uInt(piece.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, Z_SYNC_FLUSH);
            const size_t produced = out.size() - z.avail_out;
            ofb.ProcessData(out.data(), out.data(), produced);
            benchmark::DoNotOptimize(out.data());
        }
        deflateEnd(&z);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * rdbench::SerialisedBytes()));
}

void BM_Yardstick(benchmark::State& state)
{
    const auto p = rdhelper::ZStreamDeflate::ParametersFor(rdnetwork::LegacyDataCmdSender::kCompressionLevel);
    RawDeflateAndCipher(state, p.level, p.strategy);
}

void BM_ZlibLevel2(benchmark::State& state) { RawDeflateAndCipher(state, 2, Z_DEFAULT_STRATEGY); }

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    rdbench::ScreenCommands();
    rdbench::RegisterRounds({{"ours/32768", BM_Ours}, {"yardstick", BM_Yardstick}, {"ours/2048", BM_Ours},
                             {"zlib-level-2", BM_ZlibLevel2}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
                                run.Unit(benchmark::kMillisecond)->Iterations(3);
                                if (entry.run == BM_Ours)
                                    run.Arg(entry.name == "ours/2048" ? 2048 : 32768);
                            });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mb = 1e6;
    const double large = reporter.Median("ours/32768");
    const double small = reporter.Median("ours/2048");
    const double yardstick = reporter.Median("yardstick");
    const double level2 = reporter.Median("zlib-level-2");
    const auto p = rdhelper::ZStreamDeflate::ParametersFor(rdnetwork::LegacyDataCmdSender::kCompressionLevel);
    std::printf("legacy send of %.1f MB of screen-like commands (medians of %d rounds)\n",
                double(rdbench::SerialisedBytes()) / mb, rdbench::kRounds);
    std::printf("  ours at 32768: %.1f MB/s, ours at 2048: %.1f MB/s\n", large / mb, small / mb);
    std::printf("  yardstick, zlib level %d (the class stream's) + AES-256-OFB: %.1f MB/s; ratio %.2f at 32768, "
                "%.2f at 2048 (target <= 1.3)\n",
                p.level, yardstick / mb, rdbench::Ratio(yardstick, large), rdbench::Ratio(yardstick, small));
    std::printf("  zlib level 2 + AES-256-OFB: %.1f MB/s; ratio %.2f at 32768, %.2f at 2048\n", level2 / mb,
                rdbench::Ratio(level2, large), rdbench::Ratio(level2, small));
    benchmark::Shutdown();
    return 0;
}
