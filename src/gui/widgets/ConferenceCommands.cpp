/*
 * Builds the outgoing conference commands and turns received ones into checked values. The Make
 * functions fix a command's type and class, and callers add further parameters before sending. The
 * readers keep an absent parameter apart from a present zero where the caller needs the
 * difference, and a country table comes back with a status beside its records. Nothing here keeps
 * state.
 */
#include "gui/widgets/ConferenceCommands.h"

#include "media/RecordListParam.h"

namespace rdgui::conference {

using rdhelper::BCommand;

BCommand MakeTelephoneConferenceCommand()
{
    BCommand command(kTypeTelephoneConference, BCommand::ClassSession);
    command.SetParamU32(kParamMarker, kMarkerValue);
    return command;
}

BCommand MakeAudioStateCommand(bool flag)
{
    BCommand command(kTypeAudioState, BCommand::ClassSession);
    command.SetParamU32(kParamMarker, kMarkerValue);
    command.SetParamU8(kParamAudioStateFlag, flag ? 1 : 0);
    return command;
}

BCommand MakeMasterRequest(uint32_t what)
{
    BCommand command(kTypeMasterRequest, kClassMasterRequest);
    command.SetParamU32(kParamMasterWhat, what);
    return command;
}

void WriteCountryTable(BCommand& command, uint8_t id, const std::vector<rdhelper::CountryPhoneData>& table)
{
    rdmultimedia::WriteRecordList<rdhelper::CountryPhoneData>(command, id, table, rdhelper::SerializeCountryPhoneData);
}

// An entry counts once, at its first character that is neither a space nor a separator. Spaces
// inside a number do not split it and empty entries add nothing: "030 123, ;040" gives 2.
std::size_t CountNumbers(const std::wstring& text)
{
    std::size_t count = 0;
    bool inNumber = false;
    for (const wchar_t c : text) {
        const bool separator = c == L',' || c == L';' || c == L'\n' || c == L'\r';
        if (separator)
            inNumber = false;
        else if (!inNumber && c != L' ') {
            inNumber = true;
            ++count;
        }
    }
    return count;
}

CountryTable ReadCountryTable(const BCommand& command, uint8_t id)
{
    CountryTable table;
    auto read = rdmultimedia::ReadRecordList<rdhelper::CountryPhoneData>(command, id, rdhelper::DeserializeCountryPhoneData,
                                                                         kMaxCountries);
    switch (read.status) {
    case rdmultimedia::RecordListStatus::Absent:
        return table;
    case rdmultimedia::RecordListStatus::Malformed:
        table.status = TableStatus::Malformed;
        return table;
    case rdmultimedia::RecordListStatus::TooMany:
        table.status = TableStatus::TooLarge;
        return table;
    case rdmultimedia::RecordListStatus::Read:
        break;
    }
    // One country over the limit refuses the whole table: 16 numbers pass, 17 do not. The text
    // with the numbers is the record's third.
    for (const auto& record : read.records)
        if (CountNumbers(record.texts[2]) > kMaxNumbersPerCountry) {
            table.status = TableStatus::TooLarge;
            return table;
        }
    table.status = TableStatus::Read;
    // Moved only after the checks have passed, so a status other than Read comes with empty
    // records.
    table.records = std::move(read.records);
    return table;
}

namespace {

std::optional<uint32_t> U32(const BCommand& command, uint8_t id)
{
    const auto value = command.GetParamU32(id);
    // A length of 0 marks the value as not there, which keeps a sent 0 apart from no parameter.
    return value.length ? std::optional<uint32_t>(value.value) : std::nullopt;
}

std::optional<std::wstring> Text(const BCommand& command, uint8_t id)
{
    // Presence is asked first, so that a present but empty text gives an empty string and not
    // nullopt.
    if (!command.HasParam(id))
        return std::nullopt;
    return command.GetParamString(id).value;
}

bool Flag(const BCommand& command, uint8_t id)
{
    const auto value = command.GetParamU8(id);
    // Here an absent flag and a sent 0 both read as false; ReadAudioStateFlag keeps them apart.
    return value.length && value.value != 0;
}

} // namespace

PartnerConferenceCommand ReadPartnerConferenceCommand(const BCommand& command)
{
    PartnerConferenceCommand read;
    read.asksSessionNumber = Flag(command, kParamAskSessionNumber);
    read.asksCountryTable = Flag(command, kParamAskCountryTable);
    read.phoneMode = U32(command, kParamPhoneMode);
    read.mainMode = U32(command, kParamMainMode);
    read.customText = Text(command, kParamCustomText);
    read.sessionNumber = Text(command, kParamSessionNumber);
    read.table = ReadCountryTable(command, kParamCountryTable);
    read.failure = U32(command, kParamFailure);
    return read;
}

std::optional<bool> ReadAudioStateFlag(const BCommand& command)
{
    const auto value = command.GetParamU8(kParamAudioStateFlag);
    return value.length ? std::optional<bool>(value.value != 0) : std::nullopt;
}

} // namespace rdgui::conference
