// Transport framing throughput: V2 frames written (header, scrambled payload) into a send buffer
// and read back by the stream reader, beside a plain memcpy of the same number of bytes. Each
// framing run also times that memcpy for as many rounds right after itself and reports the ratio
// of the two rates as `of_memcpy` (target: 0.5 or more), which holds up better on a busy machine
// than comparing separate runs.
#include "core/CCommand.h"
#include "core/CCommandReader.h"

#include "support/MemcpyYardstick.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <streambuf>
#include <vector>

namespace {

using rdbench::MemcpyRound;
using rdbench::ReportOfMemcpy;

using rdhelper::CCommand;

constexpr int FramesPerRound = 16;

// A send buffer of fixed room that the writers fill through the streambuf interface.
class SendBuffer : public std::streambuf {
public:
    explicit SendBuffer(size_t room) : m_bytes(room) { Clear(); }
    void Clear() { setp(m_bytes.data(), m_bytes.data() + m_bytes.size()); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }
    size_t Size() const { return static_cast<size_t>(pptr() - pbase()); }

private:
    std::vector<char> m_bytes;
};

size_t RoundBytes(uint32_t payload) { return FramesPerRound * (size_t{payload} + CCommand::V2HeaderSize); }


using Clock = std::chrono::steady_clock;


std::vector<CCommand> MakeCommands(uint32_t payload)
{
    std::vector<uint8_t> bytes(payload);
    for (uint32_t i = 0; i < payload; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return std::vector<CCommand>(FramesPerRound, CCommand(rdhelper::CMD_DATA, bytes.data(), payload));
}

size_t ReadAll(rdhelper::CCommandReader& reader, const uint8_t* data, size_t size)
{
    size_t position = 0;
    size_t commands = 0;
    CCommand command;
    rdhelper::CCommandHeader header;
    for (;;) {
        size_t consumed = 0;
        const auto ec = reader.Read(data + position, size - position, consumed, command, header);
        position += consumed;
        if (ec)
            break;
        benchmark::DoNotOptimize(command.GetData());
        ++commands;
    }
    return commands;
}

// One round: the commands framed with V2 headers into the buffer (their payloads scrambled on the
// way) and read back. False when frames were lost.
bool WriteScrambleReadRound(const std::vector<CCommand>& commands, SendBuffer& buffer, rdhelper::CCommandReader& reader,
                            uint32_t& number)
{
    buffer.Clear();
    for (const CCommand& command : commands) {
        ++number;
        CCommand::WriteV2Header(buffer, command.GetType(), command.GetLength(), number, number - 1,
                                CCommand::FlagNumbered | CCommand::FlagAckValid | command.MarksToHeaderFlags());
        command.WritePayload(buffer);
    }
    return ReadAll(reader, buffer.Data(), buffer.Size()) == FramesPerRound;
}

void BM_V2WriteScrambleRead(benchmark::State& state)
{
    const auto payload = static_cast<uint32_t>(state.range(0));
    const auto commands = MakeCommands(payload);
    SendBuffer buffer(FramesPerRound * (payload + CCommand::V2HeaderSize));
    rdhelper::CCommandReader reader;
    uint32_t number = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        if (!WriteScrambleReadRound(commands, buffer, reader, number))
            state.SkipWithError("frames lost");
    const auto framing = Clock::now() - start;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(RoundBytes(payload)));
    ReportOfMemcpy(state, RoundBytes(payload), framing);
}

// The same frames written straight into reserved memory, as a carrier's growable buffer allows.
void BM_V2WriteScrambleReadReserved(benchmark::State& state)
{
    const auto payload = static_cast<uint32_t>(state.range(0));
    const auto commands = MakeCommands(payload);
    const size_t frame = payload + CCommand::V2HeaderSize;
    std::vector<uint8_t> wire(FramesPerRound * frame);
    SendBuffer header(CCommand::V2HeaderSize);
    rdhelper::CCommandReader reader;
    uint32_t number = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        uint8_t* out = wire.data();
        for (const CCommand& command : commands) {
            header.Clear();
            ++number;
            CCommand::WriteV2Header(header, command.GetType(), command.GetLength(), number, number - 1,
                                    CCommand::FlagNumbered | CCommand::FlagAckValid | command.MarksToHeaderFlags());
            std::memcpy(out, header.Data(), CCommand::V2HeaderSize);
            command.WritePayload(out + CCommand::V2HeaderSize);
            out += frame;
        }
        if (ReadAll(reader, wire.data(), wire.size()) != FramesPerRound)
            state.SkipWithError("frames lost");
    }
    const auto framing = Clock::now() - start;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(RoundBytes(payload)));
    ReportOfMemcpy(state, RoundBytes(payload), framing);
}

// One round of BM_V2WriteScrambleRead and one memcpy of its bytes in alternating batches (see
// PairedBatches.h).
void BM_V2WriteScrambleReadPaired(benchmark::State& state)
{
    const auto payload = static_cast<uint32_t>(state.range(0));
    const auto commands = MakeCommands(payload);
    SendBuffer buffer(FramesPerRound * (payload + CCommand::V2HeaderSize));
    rdhelper::CCommandReader reader;
    MemcpyRound copy(RoundBytes(payload));
    uint32_t number = 0;
    bool lost = false;
    rdbench::RunPairedBatches(
        state, 16, int64_t(RoundBytes(payload)),
        [&] { lost = !WriteScrambleReadRound(commands, buffer, reader, number) || lost; },
        [&] { copy.Run(); });
    if (lost)
        state.SkipWithError("frames lost");
}

void BM_MemcpySameBytes(benchmark::State& state)
{
    const size_t bytes = RoundBytes(static_cast<uint32_t>(state.range(0)));
    MemcpyRound round(bytes);
    for (auto _ : state)
        round.Run();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

} // namespace

BENCHMARK(BM_MemcpySameBytes)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_V2WriteScrambleRead)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_V2WriteScrambleReadReserved)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_V2WriteScrambleReadPaired)->Arg(256)->Arg(4096)->Arg(32768);

BENCHMARK_MAIN();
