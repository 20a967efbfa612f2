// Reads a country table from a record-list parameter made of arbitrary bytes. Nothing may crash;
// a table that reads keeps its bounds and writes back to a list that reads to the same records,
// and one that does not read gives no records at all.
#include "core/BCommand.h"
#include "gui/widgets/ConferenceCommands.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>

namespace conf = rdgui::conference;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: the parameter's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    rdhelper::BCommand command(conf::kTypeTelephoneConference, rdhelper::BCommand::ClassSession);
    command.SetParam(conf::kParamCountryTable, data, int32_t(size));
    const auto table = conf::ReadCountryTable(command, conf::kParamCountryTable);
    if (table.status != conf::TableStatus::Read) {
        if (!table.records.empty())
            std::abort();
        return 0;
    }
    if (table.records.size() > conf::kMaxCountries)
        std::abort();
    for (const auto& record : table.records)
        if (conf::CountNumbers(record.texts[2]) > conf::kMaxNumbersPerCountry)
            std::abort();
    rdhelper::BCommand again(conf::kTypeTelephoneConference, rdhelper::BCommand::ClassSession);
    conf::WriteCountryTable(again, conf::kParamCountryTable, table.records);
    const auto reread = conf::ReadCountryTable(again, conf::kParamCountryTable);
    if (!table.records.empty() && (reread.status != conf::TableStatus::Read || reread.records != table.records))
        std::abort();
    return 0;
}
