// One 2036-byte data-stream packet cut from a large command queued on a plain own stream: the whole
// BuildStreamPacket path (the stream buffer filled in flushed pieces, the payload read out, the
// header written, the payload encrypted, the queue settled). Its cipher step restarts the key
// stream of the session cipher at the packet's position, with the key schedule made once; beside
// it the same step with a new key schedule per packet, as Crypto++ AES-256-OFB given the key and
// the packet's IV each time, and as a fresh key loaded into the session cipher's own class. Each
// cipher step runs over the packet's payload and over one block: the second is what a packet pays
// to start its key stream, the rest is the key stream itself, which both ways must produce. main
// prints the medians, the ratios and what a packet would cost with a key schedule.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "crypto/CAESEncryption.h"
#include "network/CDataStreamOut.h"
#include "network/CStreamManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/SampleCommands.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPacketSize = 2036;
constexpr uint32_t kPayloadSize = kPacketSize - rdnetwork::CStreamManager::kStreamHeaderSize;
constexpr uint32_t kStreamId = 21;

const Bytes& KeyMaterial()
{
    static const Bytes key = [] {
        Bytes bytes(rdhelper::CAESEncryption::KeyMaterialSize);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + 11);
        return bytes;
    }();
    return key;
}

uint64_t Position(uint32_t packetId) { return (uint64_t{kStreamId} << 32) | packetId; }

class BenchStreamManager : public rdnetwork::CStreamManager {
public:
    using CStreamManager::CStreamManager;
    uint32_t GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) override { return 0; }
    void PostIncomingStreamCommand(const rdhelper::CCommand&, bool) override {}
    void SendCommand(rdhelper::CCommand&) override {}
    void SendData() override {}
    bool UsesFirstCarrier() override { return true; }
};

void BM_Packet(benchmark::State& state)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    BenchStreamManager manager(*session);
    const rdhelper::ParticipantIdentifier own(70, 7);
    manager.JoinMeeting(rdhelper::CParticipant(own), nullptr, KeyMaterial().data(), uint32_t(KeyMaterial().size()),
                        false);
    rdhelper::BCommand registration(rdnetwork::CStreamManager::kTypeStreamRegistration,
                                    rdhelper::BCommand::ClassMeeting);
    registration.SetParamBuffer(rdnetwork::CStreamManager::kParamSource, own.ToBuffer());
    registration.SetParamU32(rdnetwork::CStreamManager::kParamError, 0);
    registration.SetParamU32(rdnetwork::CStreamManager::kParamStreamId, kStreamId);
    registration.SetParamU32(rdnetwork::CStreamManager::kParamCompressionLevel, 1);
    registration.SetParamU32(rdhelper::BCommand::ParamAnsweredRequest, 1);
    // An own stream is taken only as the answer to a registration of ours.
    manager.RememberOwnRegistration(1);
    manager.StreamRegistered(registration);
    const auto stream = manager.FindOwnStream(kStreamId);
    if (!stream)
        throw std::runtime_error("no own stream");
    rdhelper::BCommand large = rdbench::LargeCommand();
    const rdnetwork::StreamEntry entry = rdnetwork::MakeStreamEntry(large);

    rdhelper::CCommand packet;
    std::vector<rdnetwork::CStreamManager::SendAcknowledgeTask> tasks;
    std::lock_guard lock(*stream->mutex);
    for (auto _ : state) {
        // About 32 packets to a command: the queue is topped up long before it runs dry.
        if (stream->Queue.size() < 2)
            stream->Queue.push_back(entry);
        if (!manager.BuildStreamPacket(*stream, kPacketSize, packet, tasks) || packet.GetLength() != kPacketSize) {
            state.SkipWithError("no full packet");
            break;
        }
        benchmark::DoNotOptimize(packet.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPacketSize);
}

// The cipher step alone: the key stream restarted at the packet's position.
void BM_Resync(benchmark::State& state)
{
    rdhelper::CAESEncryption cipher;
    cipher.SetKey(KeyMaterial().data(), uint32_t(KeyMaterial().size()));
    const auto size = uint32_t(state.range(0));
    Bytes payload(size, 0x5A);
    uint32_t packetId = 0;
    for (auto _ : state) {
        cipher.Crypt(payload.data(), size, Position(++packetId));
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The cipher step with a new key schedule per packet, Crypto++ given the key and the packet's IV.
void BM_KeySchedule(benchmark::State& state)
{
    const Bytes& material = KeyMaterial();
    const auto size = uint32_t(state.range(0));
    Bytes payload(size, 0x5A);
    uint8_t iv[rdhelper::CAESEncryption::IvSize];
    std::copy(material.begin() + rdhelper::CAESEncryption::KeySize, material.end(), iv);
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption ofb;
    uint32_t packetId = 0;
    for (auto _ : state) {
        const uint64_t position = Position(++packetId);
        for (int i = 0; i < 8; ++i)
            iv[i] = uint8_t(position >> (8 * i));
        ofb.SetKeyWithIV(material.data(), rdhelper::CAESEncryption::KeySize, iv, sizeof iv);
        ofb.ProcessData(payload.data(), payload.data(), size);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The same with a fresh key loaded into the session cipher's class for every packet.
void BM_SetKey(benchmark::State& state)
{
    rdhelper::CAESEncryption cipher;
    const auto size = uint32_t(state.range(0));
    Bytes payload(size, 0x5A);
    uint32_t packetId = 0;
    for (auto _ : state) {
        cipher.SetKey(KeyMaterial().data(), uint32_t(KeyMaterial().size()));
        cipher.Crypt(payload.data(), size, Position(++packetId));
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The variants take turns, so that a change in the machine's load meets them alike; the summary
// compares their medians.
constexpr int kRounds = 5;

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // "resync/round:2/2024" counts as "resync/2024".
            std::string name = run.benchmark_name();
            if (const size_t round = name.find("/round:"); round != std::string::npos)
                name.erase(round, name.find('/', round + 1) == std::string::npos ? std::string::npos
                                                                                : name.find('/', round + 1) - round);
            m_Times[name].push_back(run.GetAdjustedRealTime());
        }
    }
    double Median(const std::string& name)
    {
        std::vector<double>& times = m_Times[name];
        if (times.empty())
            return 0;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> m_Times;
};

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    using Run = void (*)(benchmark::State&);
    const std::pair<const char*, Run> runs[] = {
        {"packet", BM_Packet}, {"resync", BM_Resync}, {"key-schedule", BM_KeySchedule}, {"set-key", BM_SetKey}};
    constexpr int64_t kBlock = rdhelper::CAESEncryption::IvSize;
    for (int round = 0; round < kRounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        for (const auto& [name, run] : runs) {
            if (run == BM_Packet) {
                benchmark::RegisterBenchmark((name + suffix).c_str(), run);
                continue;
            }
            for (const int64_t size : {int64_t{kPayloadSize}, kBlock})
                benchmark::RegisterBenchmark((name + suffix).c_str(), run)->Arg(size);
        }
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto median = [&reporter](const char* name, int64_t size) {
        return reporter.Median(std::string(name) + "/" + std::to_string(size));
    };
    const auto ratio = [](double theirs, double ours) { return ours > 0 ? theirs / ours : 0.0; };
    const double packet = reporter.Median("packet");
    std::printf("stream packet of %u bytes (medians of %d rounds, ns per packet)\n", kPacketSize, kRounds);
    std::printf("  whole packet, the cipher restarted at the packet: %.0f ns\n", packet);
    for (const int64_t size : {kBlock, int64_t{kPayloadSize}}) {
        const double resync = median("resync", size);
        const double schedule = median("key-schedule", size);
        const double setKey = median("set-key", size);
        std::printf("  cipher step over %lld bytes: restart %.0f ns; new key schedule (Crypto++) %.0f ns, %.2fx; "
                    "fresh session key %.0f ns, %.2fx\n",
                    static_cast<long long>(size), resync, schedule, ratio(schedule, resync), setKey,
                    ratio(setKey, resync));
    }
    const double extra = median("key-schedule", kBlock) - median("resync", kBlock);
    std::printf("  whole packet with a new key schedule in place of the restart: about %.0f ns (%.2fx)\n",
                packet + extra, ratio(packet + extra, packet));
    benchmark::Shutdown();
    return 0;
}
