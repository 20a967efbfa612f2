// Arbitrary bytes for the IPC frame reader, as a local peer could send them before it has
// authenticated, whole and in cuts of every size:
// - both give the same commands, and the same end when the stream cannot be taken apart;
// - every command taken, framed again and read back, is the same command;
// - the reader never waits for more than the body bound allows.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/CStreamData.h"
#include "ipc/IpcFrame.h"

#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using rdhelper::BCommand;
using rdhelper::CStreamData;
using rdhelper::IpcFrameReader;

namespace {

constexpr size_t kMaxInput = 1 << 16;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Bytes(const BCommand& command)
{
    const auto serialized = command.Serialize();
    return std::string(serialized.begin(), serialized.end());
}

// The serialised commands, then "!" when the reader gave up.
std::vector<std::string> Read(const uint8_t* data, size_t size, uint32_t cutSeed)
{
    CStreamData stream(CStreamData::ModePlain, 0);
    IpcFrameReader reader;
    std::vector<std::string> seen;
    uint32_t state = cutSeed;
    for (size_t offset = 0; offset < size;) {
        state = state * 1103515245u + 12345u;
        const size_t cut = cutSeed ? std::min<size_t>(1 + (state >> 8) % 17, size - offset) : size;
        stream.Append(data + offset, uint32_t(cut), false);
        offset += cut;
        for (;;) {
            BCommand command;
            const auto result = reader.Next(stream, command, 0);
            if (result == IpcFrameReader::Result::NeedMore)
                break;
            if (result == IpcFrameReader::Result::Invalid) {
                seen.push_back("!");
                return seen;
            }
            seen.push_back(Bytes(command));
        }
    }
    // Whatever is left waits for a frame within the bound.
    Check(reader.GetLastHeader().BodyLength <= rdhelper::kIpcFrameMaxBodyLength);
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(1000);
    if (size > kMaxInput)
        return 0;
    const std::vector<std::string> whole = Read(data, size, 0);
    Check(Read(data, size, 1 + (size ? data[0] : 0)) == whole);
    for (const std::string& serialized : whole) {
        if (serialized == "!")
            continue;
        BCommand command;
        Check(command.TryDeserialize(serialized.data(), int32_t(serialized.size())) == int32_t(serialized.size()));
        const auto frame = rdhelper::BuildIpcFrame(command);
        const std::vector<std::string> again = Read(frame.data.get(), frame.length, 0);
        Check(again.size() == 1 && again[0] == serialized);
    }
    return 0;
}
