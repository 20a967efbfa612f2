// The session commands of the audio-conference widget between partners: the telephone-conference
// command (class 4, type 48), which carries the organizer's configuration, the dial-in requests,
// the dial-in data and the failure notices, and the audio-state command (type 50). The master
// request for dial-in data (class 3, type 36) and its answer. Builders and checked readers.
#pragma once

#include "core/BCommand.h"
#include "settings/CountryPhoneData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdgui::conference {

constexpr uint8_t kTypeTelephoneConference = 48;
constexpr uint8_t kTypeAudioState = 50;
constexpr uint8_t kParamMarker = 245;
constexpr uint32_t kMarkerValue = 2;

constexpr uint8_t kParamSessionNumber = 1;
constexpr uint8_t kParamAskSessionNumber = 2;
constexpr uint8_t kParamCountryTable = 3;
constexpr uint8_t kParamAskCountryTable = 4;
constexpr uint8_t kParamFailure = 5;
constexpr uint8_t kParamCustomText = 8;
constexpr uint8_t kParamPhoneMode = 9;
constexpr uint8_t kParamMainMode = 11;
constexpr uint8_t kParamAudioStateFlag = 9;

constexpr uint32_t kFailureCountryTable = 3;
constexpr uint32_t kFailureSessionNumber = 4;

// The master request: parameter 3 says what is asked; the answer has the number in 2 or the
// table in 1.
constexpr uint8_t kTypeMasterRequest = 36;
constexpr uint8_t kClassMasterRequest = 3;
constexpr uint8_t kParamMasterWhat = 3;
constexpr uint32_t kMasterWhatCountryTable = 1;
constexpr uint32_t kMasterWhatSessionNumber = 2;
constexpr uint8_t kParamMasterCountryTable = 1;
constexpr uint8_t kParamMasterSessionNumber = 2;

// Bounds of a country table: more countries, or a country with more numbers, and the table is
// refused whole.
constexpr std::size_t kMaxCountries = 300;
constexpr std::size_t kMaxNumbersPerCountry = 16;

rdhelper::BCommand MakeTelephoneConferenceCommand();
rdhelper::BCommand MakeAudioStateCommand(bool flag);
rdhelper::BCommand MakeMasterRequest(uint32_t what);

void WriteCountryTable(rdhelper::BCommand& command, uint8_t id, const std::vector<rdhelper::CountryPhoneData>& table);

// How many numbers a country's dial-in text lists (separated by commas, semicolons or line breaks).
std::size_t CountNumbers(const std::wstring& text);

enum class TableStatus { Absent, Read, Malformed, TooLarge };
struct CountryTable {
    TableStatus status = TableStatus::Absent;
    std::vector<rdhelper::CountryPhoneData> records;
};
// The table of parameter `id`: every record's length prefix checked against the parameter, at most
// kMaxCountries records of at most kMaxNumbersPerCountry numbers; anything else gives no records.
CountryTable ReadCountryTable(const rdhelper::BCommand& command, uint8_t id);

// A partner's telephone-conference command as read; a field is empty when its parameter is absent
// or of the wrong size.
struct PartnerConferenceCommand {
    bool asksSessionNumber = false;
    bool asksCountryTable = false;
    std::optional<uint32_t> phoneMode;
    std::optional<uint32_t> mainMode;
    std::optional<std::wstring> customText;
    std::optional<std::wstring> sessionNumber;
    CountryTable table;
    std::optional<uint32_t> failure;
};
PartnerConferenceCommand ReadPartnerConferenceCommand(const rdhelper::BCommand& command);

// The audio-state flag of a type-50 command; empty when absent.
std::optional<bool> ReadAudioStateFlag(const rdhelper::BCommand& command);

} // namespace rdgui::conference
