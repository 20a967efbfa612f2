// Runs arbitrary sequences of changes on one command: setting parameters of every size class,
// taking tuples of them, reading wire forms (repeated ids, failures) into it again, copying,
// moving and stripping it. After each step the command must hold exactly what a plain map of its
// parameters says, its kept size must be the written one, and every tuple taken earlier must
// still read the bytes it was given.
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;

namespace packedfuzz {

// Around the inline and packed bounds.
constexpr size_t kSizes[] = {0, 1, 7, 8, 9, 10, 31, 100, 255, 256, 257, 300};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool More() const { return pos < size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
};

std::string Bytes(size_t length, uint8_t seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

using Model = std::map<int, std::string>;

// What a reader leaves: the entries up to the first malformed one, the last of each id winning.
Model ParseModel(const std::string& wire)
{
    Model model;
    if (wire.size() < 2)
        return model;
    const size_t count = uint8_t(wire[1]);
    size_t pos = 2;
    for (size_t i = 0; i < count; ++i) {
        if (wire.size() - pos < 5)
            break;
        const int id = uint8_t(wire[pos]);
        const uint32_t n = rdhelper::ReadLittleEndian<uint32_t>(reinterpret_cast<const uint8_t*>(wire.data()) + pos + 1);
        pos += 5;
        if (n > wire.size() - pos)
            break;
        model[id] = wire.substr(pos, n);
        pos += n;
    }
    return model;
}

// A wire form of up to 255 entries drawn from the input; ids repeat often.
std::string MakeWire(Input& in)
{
    const uint8_t count = in.Byte();
    std::string wire = {char(7), char(count)};
    for (int i = 0; i < count && in.More(); ++i) {
        const uint8_t id = in.Byte() % 12;
        const uint8_t choice = in.Byte();
        uint32_t length = uint32_t(kSizes[choice % std::size(kSizes)]);
        if (choice >= 250)
            length += 1000;  // past the end
        uint8_t header[5] = {id};
        rdhelper::WriteLittleEndian(header + 1, length);
        wire.append(reinterpret_cast<const char*>(header), 5);
        wire += Bytes(std::min<size_t>(length, 300), choice);
    }
    return wire;
}

void Check(const BCommand& command, const Model& model)
{
    uint64_t size = BCommand::HeaderSize;
    for (int id = 0; id < 256; ++id) {
        const auto found = model.find(id);
        if (command.HasParam(uint8_t(id)) != (found != model.end()))
            std::abort();
        if (found == model.end())
            continue;
        if (command.GetParamByteString(uint8_t(id)).value != found->second)
            std::abort();
        size += BCommand::EntryHeaderSize + found->second.size();
    }
    if (command.GetSerializedSize64() != size || command.Serialize().length != size)
        std::abort();
}

} // namespace packedfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace packedfuzz;
    Input in{data, size};
    BCommand command(3);
    Model model;
    std::vector<std::pair<ByteArrayTuple, std::string>> tuples;
    while (in.More()) {
        const uint8_t op = in.Byte() % 8;
        const uint8_t id = in.Byte() % 12 + (in.Byte() % 4 == 0 ? 240 : 0);
        switch (op) {
        case 0:
        case 1: {
            const uint8_t choice = in.Byte();
            const std::string bytes = Bytes(kSizes[choice % std::size(kSizes)], choice);
            command.SetParamByteStringOrEmpty(id, bytes);
            model[id] = bytes;
            break;
        }
        case 2:
            if (model.count(id) && tuples.size() < 64)
                tuples.emplace_back(command.GetParam(id), model[id]);
            break;
        case 3: {
            const std::string wire = MakeWire(in);
            command.TryDeserialize(wire.data(), int32_t(wire.size()));
            model = ParseModel(wire);
            break;
        }
        case 4: {
            // The command read again from its own form.
            command.Deserialize(command.Serialize());
            break;
        }
        case 5: {
            BCommand copy(command);
            Check(copy, model);
            copy.SetParamByteString(1, Bytes(100, 1));
            command = copy;
            model[1] = Bytes(100, 1);
            break;
        }
        case 6:
            command.RemoveRoutingParams();
            std::erase_if(model, [](const auto& entry) {
                return entry.first >= BCommand::FirstRoutingParam && entry.first != BCommand::ParamCommandClass;
            });
            break;
        case 7: {
            BCommand moved(std::move(command));
            Check(command, {});
            command = std::move(moved);
            break;
        }
        }
        Check(command, model);
        for (const auto& [tuple, expected] : tuples)
            if (tuple.length != expected.size()
                || (tuple.length != 0 && std::memcmp(tuple.data.get(), expected.data(), expected.size()) != 0))
                std::abort();
    }
    return 0;
}
