// A data-transceiver partner played from a script: the Init, Infos and Chunks commands a partner
// may send (well formed or not), each as the bytes that arrive on the wire, with the reader that
// takes it and what that reader must log. The bad-input tests replay the scripts, and the fuzz
// targets' seeds are the same bytes (tests/fuzz/corpus/<target>/<step>).
//
// Script format, one directive a line; '#' starts a comment, blanks separate fields, numbers are
// decimal or 0x-hex:
//   step <name> <reader>       a new command; reader is one of init, sendfile-init, infos, sink,
//                              source, filestream, route-chunks; the type byte follows:
//   type <n>                   the command type (61 Init, 62 Infos, 63 Chunks)
//   u8|u16|u32 <id> <value>    a parameter of that width, little-endian
//   hex <id> <bytes...>        a parameter of the given bytes ("hex 4" alone is an empty one)
//   fill <id> <count> <byte>   a parameter of count copies of one byte
//   group <id> <version> [<length delta>]
//                              a file-info group block of one file record, with its version
//                              word and its length word changed by the delta
//   own <n>                    the transceiver ID of the receiving instance (infos)
//   expect <text...>           the line the reader logs at level 300 and refuses the command
//                              with
//   quiet                      the reader refuses the command without a line (a command the
//                              receiver is not meant for); with neither, it accepts it
//   wire <bytes...>            the step's bytes given whole instead of the parameters
// A step's bytes are the command's serialised form (parameters in ascending id).
#pragma once

#include "core/BCommand.h"
#include "FileInfoBlock.h"
#include "support/HexBytes.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rdtest {

class ScriptedDataTransceiverPartner {
public:
    struct Step {
        std::string name;
        std::string reader;
        uint32_t ownTransceiverId = 0;
        std::optional<std::string> expectedLine; // refused with this line
        bool refusedQuietly = false;
        std::vector<uint8_t> bytes;

        rdhelper::BCommand Command() const
        {
            rdhelper::BCommand command;
            if (command.TryDeserialize(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
                throw std::runtime_error("step " + name + " is no whole command");
            return command;
        }
    };

    // A source file's path as the compiler named it: relative paths are relative to the build
    // folder, where the test programs are.
    static std::filesystem::path SourcePath(const char* file)
    {
        const std::filesystem::path path(file);
        if (path.is_absolute())
            return path;
        return std::filesystem::read_symlink("/proc/self/exe").parent_path() / path;
    }
    // The scripts kept beside this header.
    static std::filesystem::path ScriptFolder() { return SourcePath(__FILE__).parent_path() / "data-transceiver"; }

    static ScriptedDataTransceiverPartner FromFile(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("cannot read " + path.string());
        std::stringstream text;
        text << in.rdbuf();
        return FromText(text.str());
    }

    static ScriptedDataTransceiverPartner FromText(const std::string& script)
    {
        ScriptedDataTransceiverPartner partner;
        std::istringstream lines(script);
        std::optional<rdhelper::BCommand> command;
        std::optional<std::vector<uint8_t>> wire;
        const auto finish = [&] {
            if (partner.m_steps.empty())
                return;
            Step& step = partner.m_steps.back();
            if (wire) {
                step.bytes = *wire;
            } else if (command) {
                const rdhelper::ByteArrayTuple serialized = command->Serialize();
                step.bytes.assign(serialized.begin(), serialized.end());
            }
            command.reset();
            wire.reset();
        };
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            line = line.substr(0, line.find('#'));
            std::istringstream fields(line);
            std::string directive;
            if (!(fields >> directive))
                continue;
            const auto fail = [&](const std::string& why) {
                throw std::runtime_error("script line " + std::to_string(number) + ": " + why);
            };
            const auto number32 = [&]() -> uint32_t {
                std::string field;
                if (!(fields >> field))
                    fail("a number is missing");
                return uint32_t(std::stoul(field, nullptr, 0));
            };
            const auto rest = [&] {
                std::string text;
                std::getline(fields, text);
                return text.substr(std::min(text.find_first_not_of(' '), text.size()));
            };
            if (directive == "step") {
                finish();
                Step step;
                if (!(fields >> step.name >> step.reader))
                    fail("step needs a name and a reader");
                partner.m_steps.push_back(std::move(step));
                command.emplace();
                continue;
            }
            if (!command && !wire)
                fail("directive before the first step");
            Step& step = partner.m_steps.back();
            if (directive == "type") {
                command->SetType(uint8_t(number32()));
            } else if (directive == "u8") {
                const uint8_t id = uint8_t(number32());
                command->SetParamU8(id, uint8_t(number32()));
            } else if (directive == "u16") {
                const uint8_t id = uint8_t(number32());
                command->SetParamU16(id, uint16_t(number32()));
            } else if (directive == "u32") {
                const uint8_t id = uint8_t(number32());
                command->SetParamU32(id, number32());
            } else if (directive == "hex") {
                const uint8_t id = uint8_t(number32());
                const std::string bytes = FromHex(rest());
                if (bytes.empty())
                    command->SetEmptyParam(id);
                else
                    command->SetParam(id, bytes.data(), int32_t(bytes.size()));
            } else if (directive == "fill") {
                const uint8_t id = uint8_t(number32());
                const uint32_t count = number32();
                const std::vector<uint8_t> bytes(count, uint8_t(number32()));
                command->SetParam(id, bytes.data(), int32_t(bytes.size()));
            } else if (directive == "group") {
                const uint8_t id = uint8_t(number32());
                const uint32_t version = number32();
                std::string delta;
                const int32_t lengthDelta = (fields >> delta) ? int32_t(std::stol(delta, nullptr, 0)) : 0;
                const std::vector<uint8_t> block = GroupBlock(version, lengthDelta);
                command->SetParam(id, block.data(), int32_t(block.size()));
            } else if (directive == "own") {
                step.ownTransceiverId = number32();
            } else if (directive == "expect") {
                step.expectedLine = rest();
            } else if (directive == "quiet") {
                step.refusedQuietly = true;
            } else if (directive == "wire") {
                const std::string bytes = FromHex(rest());
                wire.emplace(bytes.begin(), bytes.end());
            } else {
                fail("unknown directive " + directive);
            }
        }
        finish();
        return partner;
    }

    // A group block of one file record (short records for version 2, long ones otherwise), with
    // the version word and the length word as given.
    static std::vector<uint8_t> GroupBlock(uint32_t version, int32_t lengthDelta)
    {
        const bool isShort = version == rddatatransceiver::fileinfolist::kShortRecords;
        std::vector<uint8_t> block = FileInfoBlock({{isShort ? 0u : 7u, 0, 5, L"a.txt"}}, !isShort);
        const auto put = [&](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i)
                block[at + i] = uint8_t(value >> (8 * i));
        };
        put(0, uint32_t(int64_t(block.size()) + lengthDelta));
        put(4, version);
        return block;
    }

    const std::vector<Step>& Steps() const { return m_steps; }
    // Hands the steps to `receive` in script order, as a partner would send them.
    void Play(const std::function<void(const Step&)>& receive) const
    {
        for (const Step& step : m_steps)
            receive(step);
    }

private:
    std::vector<Step> m_steps;
};

} // namespace rdtest
