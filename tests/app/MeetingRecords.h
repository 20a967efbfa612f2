// What the meeting GUI stand-ins (tests/support/programs/meeting_gui.cpp) take and record: the
// commands a stand-in sends on its signals, and its record's meeting lines read back as the
// registry its GUI would hold.
#pragma once

#include "app/SessionPrograms.h"
#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace rdtest {

inline std::string ParticipantText(const rdhelper::ParticipantIdentifier& participant)
{
    return std::to_string(participant.GetHigh()) + ":" + std::to_string(participant.GetLow());
}

// Each command as a 4-byte length (least significant first) and its wire form.
inline void WriteStandInCommands(const std::filesystem::path& path, const std::vector<rdhelper::BCommand>& commands)
{
    std::ofstream out(path, std::ios::binary);
    for (const rdhelper::BCommand& command : commands) {
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        for (int i = 0; i < 4; ++i)
            out.put(char(uint8_t(bytes.length >> (8 * i))));
        out.write(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    }
}

// The "name=value" words of a record line.
inline std::map<std::string, std::string> RecordFields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const auto equals = word.find('='); equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    return fields;
}

// A stand-in's registry as its meeting lines built it: each participant's last role word, and the
// last value of each of its rights (general rights, stream rights, stream access bits) by key.
struct StandInRegistry {
    std::map<std::string, std::string> roles;
    std::map<std::string, std::string> rights;
    bool operator==(const StandInRegistry&) const = default;

    std::string Describe() const
    {
        std::string text;
        for (const auto& [participant, role] : roles)
            text += participant + " roles " + role + "; ";
        for (const auto& [right, value] : rights)
            text += right + " = " + value + "; ";
        return text;
    }
};

inline StandInRegistry RegistryOfRecord(const std::filesystem::path& record)
{
    StandInRegistry registry;
    for (const std::string& line : RecordLines(record, "meeting ")) {
        auto fields = RecordFields(line);
        if (fields["CT"] != "11" || fields["participant"].empty())
            continue;
        const std::string& code = fields["code"];
        if (code == "252" && !fields["roles"].empty())
            registry.roles[fields["participant"]] = fields["roles"];
        if (code == "249" || code == "250" || code == "254") {
            const std::string right = fields["right"].substr(0, fields["right"].find('/'));
            registry.rights[code + " " + fields["participant"] + " " + right] = fields["right"];
        }
    }
    return registry;
}

} // namespace rdtest
