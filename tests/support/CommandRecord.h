// A comparable picture of a BCommand for tests: its type and each present parameter as hex.
//   EXPECT_EQ(Describe(command), (CommandRecord{7, {{5, ""}, {200, "01 02"}}}));
#pragma once

#include "core/BCommand.h"
#include "support/HexBytes.h"

#include <map>
#include <ostream>
#include <string>

namespace rdtest {

struct CommandRecord {
    int type = 0;
    std::map<int, std::string> params; // id -> hex of the bytes ("" for a present, empty one)

    bool operator==(const CommandRecord& other) const
    {
        if (type != other.type || params.size() != other.params.size())
            return false;
        for (const auto& [id, hex] : params) {
            auto it = other.params.find(id);
            if (it == other.params.end() || NormalHex(it->second) != NormalHex(hex))
                return false;
        }
        return true;
    }
};

inline CommandRecord Describe(const rdhelper::BCommand& command)
{
    CommandRecord record{command.GetType(), {}};
    for (int id = 0; id < 256; ++id) {
        if (command.HasParam(uint8_t(id)))
            record.params[id] = ToHex(command.GetParam(uint8_t(id)));
    }
    return record;
}

inline void PrintTo(const CommandRecord& record, std::ostream* out)
{
    *out << "{type " << record.type;
    for (const auto& [id, hex] : record.params)
        *out << ", " << id << ": [" << NormalHex(hex) << "]";
    *out << "}";
}

} // namespace rdtest
