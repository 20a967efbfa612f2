#include "gui/buddy/LegacyChatCommand.h"

#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <stdexcept>

namespace ChatLogic {

namespace {

using P = LegacyChatParams;

uint32_t DefaultAnswerTimeout()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout)) : 0;
}

// The digits of text[from, from + count) as a number; -1 when any is not a digit.
int64_t Digits(const std::string& text, size_t from, size_t count)
{
    int64_t value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

bool LegacyChatCommandData::TryDeserializeLegacyChatCommand(const rdhelper::BCommand& command,
                                                          LegacyChatCommandData& data,
                                                          rdhelper::LogRepeatLimiter* refusals)
{
    const auto chatId = command.GetParamU32(P::ChatId);
    const auto kind = command.GetParamU32(P::Kind);
    const bool haveIds = command.GetParam(P::AccountIds).length != 0 && command.GetParam(P::HalvornIds).length != 0;
    const auto senderHalvornId = command.GetParamU32(P::SenderHalvornId);
    const bool complete = chatId.length != 0 && kind.length != 0 && haveIds && senderHalvornId.length != 0;

    LegacyChatCommandData read;
    read.chatId = chatId.value;
    read.kind = kind.value;
    read.senderHalvornId = senderHalvornId.value;
    read.displayName = command.GetParamString(P::SenderDisplayName).value;
    read.senderAccountId = command.GetParamU32(P::SenderAccountId).value;
    read.fallbackName = command.GetParamString(P::SenderFallbackName).value;
    read.messageFlag = command.GetParamBool(P::MessageFlag).value;
    read.text = command.GetParamString(P::Text).value;
    read.timeText = command.GetParamString(P::TimeText).value;
    read.members = GetParamRecipients(command);
    const auto timeout = command.GetParamU32(P::AnswerTimeout);
    read.answerTimeout = timeout.length != 0 ? timeout.value : DefaultAnswerTimeout();
    if (!complete)
        return false;

    read.accountIds = GetParamU32List(command, P::AccountIds);
    read.halvornIds = GetParamU32List(command, P::HalvornIds);
    if (read.accountIds.size() != read.halvornIds.size()) {
        RD_LOG_LIMITED_IF(refusals, L"unequal lists", rdhelper::LogLevel::Critical,
                          L"LegacyChatCommandData::TryDeserializeLegacyChatCommand: GetRecipients halvornIDs != accountIDs");
        return false;
    }
    data = std::move(read);
    return true;
}

bool LegacyChatCommandData::IsRDLegacyUpgradeNotification(const LegacyChatCommandData& data)
{
    const std::wstring& marker = LegacyUpgradeMarker();
    if (data.text.size() <= marker.size() || data.text.compare(data.text.size() - marker.size(), marker.size(), marker) != 0)
        return false;
    RD_LOG(rdhelper::LogLevel::Verbose,
           L"LegacyChatCommandData::IsRDLegacyUpgradeNotification: filtered rd legacy upgrade notification");
    return true;
}

ChatRecipient LegacyChatCommandData::GetSender(const LegacyChatCommandData& data)
{
    return ChatRecipient(data.senderAccountId, data.senderAccountId == 0 ? data.senderHalvornId : 0, 0,
                         data.displayName, data.fallbackName);
}

ChatRecipient LegacyChatCommandData::TakeSender(LegacyChatCommandData& data)
{
    return ChatRecipient(data.senderAccountId, data.senderAccountId == 0 ? data.senderHalvornId : 0, 0,
                         std::move(data.displayName), std::move(data.fallbackName));
}

const std::wstring& LegacyUpgradeMarker()
{
    static const std::wstring marker = L"\u0020\u00A0\u00AD\u00A0\u00AD\u00AD\u00AD\u00AD\u00A0\u00A0\u00A0\u00AD\u00A0"
                                       L"\u00AD\u00A0\u00AD";
    return marker;
}

rdhelper::BCommand MakeLegacyChatCommand() { return rdhelper::BCommand(P::CommandType, P::CommandClass); }

void SetParamU32List(rdhelper::BCommand& command, uint8_t id, const std::vector<uint32_t>& values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
        rdhelper::WriteLittleEndian(bytes.data() + 4 * i, values[i]);
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

std::vector<uint32_t> GetParamU32List(const rdhelper::BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple param = command.GetParam(id);
    std::vector<uint32_t> values(param.length / 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = rdhelper::ReadLittleEndian<uint32_t>(param.data.get() + 4 * i);
    return values;
}

std::vector<ChatRecipient> GetParamRecipients(const rdhelper::BCommand& command)
{
    return command.GetParamVector(P::Members, ChatManagerTypes::DeserializeChatRecipient).value;
}

void WriteLegacyChatCommand(const LegacyChatCommandData& data, rdhelper::BCommand& command)
{
    command.SetParamU32(P::SenderAccountId, data.senderAccountId);
    command.SetParamU32(P::SenderHalvornId, data.senderHalvornId);
    SetParamU32List(command, P::AccountIds, data.accountIds);
    SetParamU32List(command, P::HalvornIds, data.halvornIds);
    command.SetParamU32(P::Kind, data.kind);
    command.SetParamU32(P::ChatId, data.chatId);
    command.SetParamU32(P::AnswerTimeout, data.answerTimeout);
    if (!data.text.empty())
        command.SetParamString(P::Text, data.text);
    if (!data.timeText.empty())
        command.SetParamString(P::TimeText, data.timeText);
    if (!data.displayName.empty())
        command.SetParamString(P::SenderDisplayName, data.displayName);
    if (!data.fallbackName.empty())
        command.SetParamString(P::SenderFallbackName, data.fallbackName);
    SetParamRecipients(command, data.members);
}

std::wstring LegacyChatTimeText(const boost::posix_time::ptime& utc)
{
    return rdhelper::Utf8ToWString(boost::posix_time::to_iso_string(utc));
}

bool ParseLegacyChatTimeText(const std::wstring& text, boost::posix_time::ptime& utc)
{
    // Eight digits of date, T, six of time, then optionally a point and one to six digits.
    const std::string narrow = rdhelper::WStringToUtf8OrEmpty(text);
    if (narrow.size() < 15 || narrow[8] != 'T' || (narrow.size() > 15 && (narrow[15] != '.' || narrow.size() < 17)) ||
        narrow.size() > 22)
        return false;
    const int64_t date = Digits(narrow, 0, 8);
    const int64_t time = Digits(narrow, 9, 6);
    const size_t fractionDigits = narrow.size() > 15 ? narrow.size() - 16 : 0;
    int64_t micros = Digits(narrow, 16, fractionDigits);
    if (date < 0 || time < 0 || micros < 0)
        return false;
    for (size_t i = fractionDigits; i < 6; ++i)
        micros *= 10;
    const int64_t hours = time / 10000, minutes = time / 100 % 100, seconds = time % 100;
    if (hours > 23 || minutes > 59 || seconds > 59)
        return false;
    try {
        const boost::gregorian::date day(uint16_t(date / 10000), uint16_t(date / 100 % 100), uint16_t(date % 100));
        utc = boost::posix_time::ptime(day, boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                                                boost::posix_time::seconds(seconds) +
                                                boost::posix_time::microseconds(micros));
        return true;
    } catch (const std::out_of_range&) {
        return false; // a month 13, a 31 February, a year before 1400
    }
}

} // namespace ChatLogic
