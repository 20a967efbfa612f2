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
#include "transport/RemoteSession.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTotalBytes = 8u << 20;
constexpr uint32_t kTile = 128;

const Bytes& KeyMaterial()
{
    static const Bytes key(rdhelper::CAESEncryption::KeyMaterialSize, 0x5A);
    return key;
}

// Rows of 32-bit pixels in runs of one colour, most rows repeating the one above, about one pixel
// in fifty replaced by noise; cut into 128x128 tiles, each a command with its position.
const std::vector<rdhelper::BCommand>& ScreenCommands()
{
    static const std::vector<rdhelper::BCommand> commands = [] {
        constexpr size_t width = 1024;
        constexpr size_t height = kTotalBytes / 4 / width;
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
        Bytes tile(kTile * kTile * 4);
        for (uint32_t top = 0; top + kTile <= height; top += kTile) {
            for (uint32_t left = 0; left + kTile <= width; left += kTile) {
                for (uint32_t line = 0; line < kTile; ++line)
                    std::memcpy(&tile[line * kTile * 4], &pixels[(top + line) * width + left], kTile * 4);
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

uint64_t SerialisedBytes()
{
    uint64_t total = 0;
    for (const auto& command : ScreenCommands())
        total += command.GetSerializedSize();
    return total;
}

// A transport whose writes complete at once; it counts what it was given.
class CountingTransport : public rdasiolib::RemoteSession {
public:
    void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler, uint32_t) override
    {
        bytes += command.GetLength();
        ++packets;
        if (completion)
            completion({});
    }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t bytes = 0;
    uint64_t packets = 0;
};

void BM_Ours(benchmark::State& state)
{
    const bool prioritised = state.range(0) == 2048;
    const auto& commands = ScreenCommands();
    rdnetwork::RDSessionInformationManager registry;
    uint64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto session = registry.CreateSession(0);
        auto key = std::make_shared<rdhelper::CAESEncryption>();
        key->SetKey(KeyMaterial().data(), uint32_t(KeyMaterial().size()));
        session->SessionKey = key;
        session->EncryptionStatus = 1;
        session->PartnerProtocolVersion = 41;
        session->StreamsStarted = prioritised;
        auto transport = std::make_shared<CountingTransport>();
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
    state.SetBytesProcessed(int64_t(state.iterations() * SerialisedBytes()));
}

// zlib straight over the serialised commands, a sync flush after each, then AES-256-OFB over the
// compressed bytes.
void RawDeflateAndCipher(benchmark::State& state, int level, int strategy)
{
    std::vector<Bytes> serialised;
    for (const auto& command : ScreenCommands()) {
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
    state.SetBytesProcessed(int64_t(state.iterations() * SerialisedBytes()));
}

void BM_Yardstick(benchmark::State& state)
{
    const auto p = rdhelper::ZStreamDeflate::ParametersFor(rdnetwork::LegacyDataCmdSender::kCompressionLevel);
    RawDeflateAndCipher(state, p.level, p.strategy);
}

void BM_ZlibLevel2(benchmark::State& state) { RawDeflateAndCipher(state, 2, Z_DEFAULT_STRATEGY); }

// Ours and the yardsticks take turns, so that a change in the machine's load meets them alike; the
// summary compares their medians.
constexpr int kRounds = 5;

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            m_Rates[name.substr(0, name.find("/round"))].push_back(rate->second.value);
        }
    }
    double Median(const std::string& name)
    {
        std::vector<double>& rates = m_Rates[name];
        if (rates.empty())
            return 0;
        std::sort(rates.begin(), rates.end());
        return rates[rates.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> m_Rates;
};

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    ScreenCommands();
    using Run = void (*)(benchmark::State&);
    const std::pair<const char*, Run> runs[] = {
        {"ours/32768", BM_Ours}, {"yardstick", BM_Yardstick}, {"ours/2048", BM_Ours}, {"zlib-level-2", BM_ZlibLevel2}};
    for (int round = 0; round < kRounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        for (const auto& [name, run] : runs) {
            auto* registered = benchmark::RegisterBenchmark((name + suffix).c_str(), run);
            registered->Unit(benchmark::kMillisecond)->Iterations(3);
            if (run == BM_Ours)
                registered->Arg(std::strcmp(name, "ours/2048") == 0 ? 2048 : 32768);
        }
    }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mb = 1e6;
    const double large = reporter.Median("ours/32768");
    const double small = reporter.Median("ours/2048");
    const double yardstick = reporter.Median("yardstick");
    const double level2 = reporter.Median("zlib-level-2");
    const auto ratio = [](double theirs, double ours) { return ours > 0 ? theirs / ours : 0.0; };
    const auto p = rdhelper::ZStreamDeflate::ParametersFor(rdnetwork::LegacyDataCmdSender::kCompressionLevel);
    std::printf("legacy send of %.1f MB of screen-like commands (medians of %d rounds)\n",
                double(SerialisedBytes()) / mb, kRounds);
    std::printf("  ours at 32768: %.1f MB/s, ours at 2048: %.1f MB/s\n", large / mb, small / mb);
    std::printf("  yardstick, zlib level %d (the class stream's) + AES-256-OFB: %.1f MB/s; ratio %.2f at 32768, "
                "%.2f at 2048 (target <= 1.3)\n",
                p.level, yardstick / mb, ratio(yardstick, large), ratio(yardstick, small));
    std::printf("  zlib level 2 + AES-256-OFB: %.1f MB/s; ratio %.2f at 32768, %.2f at 2048\n", level2 / mb,
                ratio(level2, large), ratio(level2, small));
    benchmark::Shutdown();
    return 0;
}
