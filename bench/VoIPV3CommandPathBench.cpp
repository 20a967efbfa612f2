// The V3 voice data path of one frame beside the command container's own cost, in the same run:
// the V3 command sender builds the data command of an encoded 20 ms Opus frame and sends it to a
// socket that adds the session's routing parameters and serialises it, as the session socket's
// link does; the bytes are parsed and read back by the V3 command reader. The yardstick is the
// bare container doing the same: a command of the same parameters set, serialised, parsed and
// its counter and frame read. "ours_over_yardstick" above 0.67 is within 1.5 times its time.
#include "support/PairedBatches.h"

#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/voip/VoIPV3BCommandSender.h"
#include "media/voip/VoIPV3Commands.h"
#include "session/CPseudoSocket.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;

constexpr uint32_t kControlStream = 1000;
constexpr uint32_t kDataStream = 1001;
constexpr uint32_t kSessionId = 0x7A0001;
// A 20 ms Opus voice frame at 30 kbit/s is about 75 bytes.
constexpr uint32_t kFrameBytes = 75;
constexpr int kCallsPerBatch = 200;

// Does what the session socket does to a command it sends, and serialises it as the link keeps it.
class SerialisingSocket : public rdshared::CPseudoSocket {
public:
    bool Send(BCommand& command, uint32_t sendClass, uint32_t, ReplyCallback, uint32_t) override
    {
        if (command.GetParamU8(BCommand::ParamCommandClass).value == 0)
            command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
        command.SetParamU32(ParamSessionID, kSessionId);
        command.SetParamU32(ParamSendClass, sendClass);
        const uint32_t size = command.GetSerializedSize();
        if (wire.size() < size)
            wire.resize(size);
        command.SerializeInto(wire.data());
        wireSize = size;
        return true;
    }
    std::vector<uint8_t> wire;
    uint32_t wireSize = 0;
};

std::shared_ptr<rdmultimedia::AudioFrameEncoded> Frame()
{
    auto frame = rdmultimedia::AudioFrameEncoded::Create();
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[kFrameBytes]);
    for (uint32_t i = 0; i < kFrameBytes; ++i)
        bytes[i] = uint8_t(i * 37 + 11);
    frame->SetEncodedData(kFrameBytes, std::move(bytes));
    frame->SetFrameState(1);
    return frame;
}

void V3DataCommandPath(benchmark::State& state)
{
    const auto socket = std::make_shared<SerialisingSocket>();
    BCommand init(84);
    init.SetParamU32(1, 6);
    int64_t now = 1'700'000'000'000'000;
    rdmultimedia::VoIPV3BCommandSender sender(kControlStream, kDataStream, init, socket, [&] { return now += 20000; });
    sender.SetLogPrefix(L"VoIP: Sender: Session-format channel (1, V3): ");
    rdmultimedia::VoIPV3CommandReader reader;
    const MultimediaPipeline::DataPtr frame = Frame();

    // The yardstick's bytes are the same as those the sender puts on the wire.
    const auto& frameBytes = static_cast<const rdmultimedia::AudioFrameEncoded&>(*frame).GetEncodedData();
    uint32_t rawCounter = 0;
    std::vector<uint8_t> yardstickWire;
    uint64_t rawRead = 0;

    uint64_t framesRead = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, kFrameBytes,
        [&] {
            sender.Process(frame);
            BCommand arrived;
            arrived.Deserialize(socket->wire.data(), int32_t(socket->wireSize));
            const rdmultimedia::V3Command read = reader.Read(arrived);
            framesRead += read.frames.size();
            benchmark::DoNotOptimize(read);
        },
        [&] {
            BCommand raw(rdmultimedia::VoIPV3::kDataCommand, BCommand::ClassSession);
            raw.SetParam(1, frameBytes.data.get(), int32_t(frameBytes.length), false);
            raw.SetParamU32(0, ++rawCounter);
            raw.SetParamU32(BCommand::ParamStreamId, kDataStream);
            raw.SetParamU32(rdshared::CPseudoSocket::ParamSessionID, kSessionId);
            raw.SetParamU32(rdshared::CPseudoSocket::ParamSendClass, 136);
            const uint32_t size = raw.GetSerializedSize();
            if (yardstickWire.size() < size)
                yardstickWire.resize(size);
            raw.SerializeInto(yardstickWire.data());
            BCommand parsed;
            parsed.Deserialize(yardstickWire.data(), int32_t(size));
            rawRead += parsed.GetParamU32(0).value + parsed.GetParam(1).length;
            benchmark::DoNotOptimize(rawRead);
        });
    state.counters["wire_bytes"] = socket->wireSize;
    state.counters["yardstick_wire_bytes"] = double(yardstickWire.size());
    state.counters["frames_read_per_call"] =
        sender.GetPacketCounter() > 1 ? double(framesRead) / double(sender.GetPacketCounter() - 1) : 0;
}

} // namespace

BENCHMARK(V3DataCommandPath)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
