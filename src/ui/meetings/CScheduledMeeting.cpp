#include "ui/meetings/CScheduledMeeting.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/LegacyMeetingPassword.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/meetings/ConferenceDialInData.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <cstring>
#include <mutex>
#include <utility>

namespace rdgui {

using boost::posix_time::ptime;
using rdencrypt::LegacyMeetingPasswordKey;
using rdhelper::BCommand;

namespace scheduledmeeting {
namespace {

std::mutex g_sourceLock;
MeetingPasswordKeysSource g_source;

MeetingPasswordKeys FromContactsList()
{
    MeetingPasswordKeys keys;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return keys;
    keys.keyBased = (root->GetAccountFlags() & CBListRoot::kAccountFlagGroupKeys) != 0;
    keys.encryption = root->GetEncryption();
    keys.legacy = root->GetLegacyMeetingKey();
    return keys;
}

MeetingPasswordKeys CurrentKeys()
{
    MeetingPasswordKeysSource source;
    {
        std::lock_guard lock(g_sourceLock);
        source = g_source;
    }
    return source ? source() : FromContactsList();
}

uint32_t ReadU32LE(const uint8_t* data)
{
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
}

void Wipe(uint8_t* data, std::size_t length)
{
    volatile uint8_t* bytes = data;
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = 0;
}

bool ParseDigits(const char* text, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::string Utf8Of(const std::wstring& text)
{
    // Dates are ASCII; anything else fails the digit checks whatever it becomes.
    std::string narrow(text.size(), '?');
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] < 0x80)
            narrow[i] = char(text[i]);
    return narrow;
}

} // namespace
} // namespace scheduledmeeting

void SetMeetingPasswordKeysSource(MeetingPasswordKeysSource source)
{
    std::lock_guard lock(scheduledmeeting::g_sourceLock);
    scheduledmeeting::g_source = std::move(source);
}

MeetingDefaults MeetingDefaults::FromSettings()
{
    namespace key = rdshared::UserSettingsKeys;
    MeetingDefaults defaults;
    defaults.topic = GetLocalizedWString(L"IDS_MEETING_DEFAULT_TOPIC");
    if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        defaults.conferenceMode = settings->GetInt(key::AudioConference_MainMode);
        defaults.conferenceSelection = settings->GetInt(key::ConferenceSelection);
        defaults.customConferenceText = settings->GetString(key::CustomConferenceText);
    }
    return defaults;
}

std::optional<int32_t> MapConferenceType(int32_t type)
{
    switch (type) {
    case 0: return 0;
    case 1: return 2;
    case 2: case 3: case 4: return 1;
    default: return std::nullopt;
    }
}

std::optional<ptime> ParseMeetingTime(const std::string& text, std::string* why)
{
    namespace s = scheduledmeeting;
    const auto fail = [why](const char* reason) -> std::optional<ptime> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const std::size_t t = text.find('T');
    if (t == std::string::npos)
        return fail("no time of day");
    if (t != 8 || text.size() < 15)
        return fail("not an ISO 8601 basic date-time");
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    const char* p = text.data();
    if (!s::ParseDigits(p, 4, year) || !s::ParseDigits(p + 4, 2, month) || !s::ParseDigits(p + 6, 2, day) ||
        !s::ParseDigits(p + 9, 2, hours) || !s::ParseDigits(p + 11, 2, minutes) || !s::ParseDigits(p + 13, 2, seconds))
        return fail("not an ISO 8601 basic date-time");
    int64_t micros = 0;
    if (text.size() > 15) {
        const std::size_t digits = text.size() - 16;
        if (text[15] != '.' || digits == 0 || digits > 6)
            return fail("bad fraction of a second");
        int fraction = 0;
        if (!s::ParseDigits(p + 16, int(digits), fraction))
            return fail("bad fraction of a second");
        micros = fraction;
        for (std::size_t i = digits; i < 6; ++i)
            micros *= 10;
    }
    if (hours > 23 || minutes > 59 || seconds > 59)
        return fail("time of day out of range");
    if (year < 1400 || year > 9999)
        return fail("Year is out of valid range: 1400..9999");
    try {
        const boost::gregorian::date date{boost::gregorian::greg_year(uint16_t(year)),
                                          boost::gregorian::greg_month(uint16_t(month)),
                                          boost::gregorian::greg_day(uint16_t(day))};
        return ptime(date, boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                               boost::posix_time::seconds(seconds) + boost::posix_time::microseconds(micros));
    } catch (const std::exception& e) {
        if (why)
            *why = e.what();
        return std::nullopt;
    }
}

std::wstring FormatMeetingTime(const ptime& time)
{
    if (time.is_special())
        return {};
    const ptime whole(time.date(), boost::posix_time::seconds(time.time_of_day().total_seconds()));
    return rdhelper::Utf8ToWString(boost::posix_time::to_iso_string(whole));
}

std::shared_ptr<CScheduledMeeting> CScheduledMeeting::CreateDefault()
{
    auto meeting = std::make_shared<CScheduledMeeting>();
    EnsureConferenceDialInData();
    return meeting;
}

std::shared_ptr<CScheduledMeeting> CScheduledMeeting::CreateDefault(const BCommand& command)
{
    auto meeting = std::make_shared<CScheduledMeeting>(command);
    EnsureConferenceDialInData();
    return meeting;
}

CScheduledMeeting::CScheduledMeeting()
{
    ApplyDefaults(MeetingDefaults::FromSettings(), boost::posix_time::second_clock::universal_time(), true);
}

CScheduledMeeting::CScheduledMeeting(const MeetingDefaults& defaults, const ptime& now, bool withGuid)
{
    ApplyDefaults(defaults, now, withGuid);
}

CScheduledMeeting::~CScheduledMeeting()
{
    volatile wchar_t* characters = m_password.data();
    for (std::size_t i = 0; i < m_password.size(); ++i)
        characters[i] = L'\0';
}

void CScheduledMeeting::ApplyDefaults(const MeetingDefaults& defaults, const ptime& now, bool withGuid)
{
    m_identifier = rdhelper::MeetingIdentifier(std::wstring(rdhelper::MeetingIdentifier::NewMeetingText));
    m_startTime = DefaultStart(now);
    m_endTime = m_startTime.is_special() ? m_startTime : m_startTime + boost::posix_time::minutes(30);
    if (withGuid)
        m_guid = rdhelper::CreatePlatformGuidString();
    m_topic = defaults.topic;
    m_conferenceMode = defaults.conferenceMode;
    m_conferenceSelection = defaults.conferenceSelection;
    m_customConferenceText = defaults.customConferenceText;
}

ptime CScheduledMeeting::DefaultStart(const ptime& now)
{
    if (now.is_special())
        return now;
    const ptime later = now + boost::posix_time::minutes(5);
    const auto timeOfDay = later.time_of_day();
    const ptime hour(later.date(), boost::posix_time::hours(timeOfDay.hours()));
    return timeOfDay.minutes() == 0 ? hour : hour + boost::posix_time::hours(1);
}

CScheduledMeeting::CScheduledMeeting(const BCommand& command)
{
    namespace p = MeetingParams;
    m_identifier = rdhelper::MeetingIdentifier(command.GetParamU32(p::Number).value);
    SetEncryptedPassword(command.GetParam(p::Password));
    m_guid = command.GetParamString(p::Guid).value;
    for (ptime* target : {&m_startTime, &m_endTime}) {
        const std::wstring text = command.GetParamString(target == &m_startTime ? p::Start : p::End).value;
        std::string why;
        const auto parsed = ParseMeetingTime(scheduledmeeting::Utf8Of(text), &why);
        if (!parsed) {
            RD_LOG(rdhelper::LogLevel::Error, rdhelper::Utf82WString("CScheduledMeeting::CScheduledMeeting: bad date: " + why));
            break;
        }
        *target = *parsed;
    }
    m_text116 = command.GetParamString(p::Text116).value;
    m_topic = command.GetParamString(p::Topic).value;
    m_number118 = command.GetParamInt32(p::Number118).value;
    m_flag122 = command.GetParamU8(p::Flag122).value != 0;
    if (command.HasParam(p::ConferenceInfo)) {
        try {
            BCommand info;
            info.Deserialize(command.GetParam(p::ConferenceInfo));
            SetConferenceInfo(info);
        } catch (const std::exception& e) {
            rdhelper::LogException(L"CScheduledMeeting::CScheduledMeeting: bad additional conference info", e);
        }
    }
    m_conferenceSelection = command.GetParamInt32(p::ConferenceSelection).value;
    m_customConferenceText = command.GetParamString(p::CustomConferenceText).value;
    m_text123 = command.GetParamString(p::Text123).value;
    m_number126 = command.GetParamInt32(p::Number126).value;
    m_number121 = command.GetParamInt32(p::Number121).value;
    const int32_t kind = command.GetParamInt32(p::Kind129).value;
    m_kind129 = kind >= 0 && kind < 4 ? kind : 0;
    m_text128 = command.GetParamString(p::Text128).value;
    m_localState = kLocalStateReceived;
}

void CScheduledMeeting::SetMeetingNumber(int32_t number)
{
    m_identifier = rdhelper::MeetingIdentifier(uint32_t(number));
}

void CScheduledMeeting::SetConferenceInfo(const BCommand& info)
{
    if (const auto mode = MapConferenceType(info.GetParamInt32(MeetingParams::ConferenceType).value))
        m_conferenceMode = *mode;
}

void CScheduledMeeting::SetEncryptedPassword(const rdhelper::ByteArrayTuple& block)
{
    SetEncryptedPassword(block.data.get(), block.data ? block.length : 0);
}

void CScheduledMeeting::SetEncryptedPassword(const uint8_t* data, uint32_t length)
{
    namespace s = scheduledmeeting;
    if (length == 0 || !data) {
        RD_LOG(rdhelper::LogLevel::Error, L"CScheduledMeeting::SetEncryptedPassword: Empty encrypted password: bad account or account V2 "
                      L"before meeting key!");
        return;
    }
    if (length > kMaxPasswordBlock) {
        RD_LOG(rdhelper::LogLevel::Error, L"CScheduledMeeting::SetEncryptedPassword(): block too large");
        m_passwordUnavailable = true;
        return;
    }
    const MeetingPasswordKeys keys = s::CurrentKeys();
    if (keys.keyBased) {
        rdhelper::ByteBuffer opened;
        if (const auto encryption = keys.encryption.lock()) {
            try {
                opened = encryption->DecryptMeetingPassword(rdhelper::ByteBuffer(data, length));
            } catch (const std::exception& e) {
                rdhelper::LogException(
                    L"CScheduledMeeting::SetEncryptedPassword: could not decrypt meeting password (might be old "
                    L"encryption)",
                    e);
                m_passwordUnavailable = true;
                return;
            }
        }
        TakeOpenedBlock(opened.GetData().get(), opened.GetLength(), 0);
        if (opened.GetData())
            s::Wipe(opened.GetData().get(), opened.GetLength());
        return;
    }
    if (length < LegacyMeetingPasswordKey::kHeaderSize) {
        TakeOpenedBlock(nullptr, 0, 0);
        return;
    }
    // A block of part of an AES block cannot be opened: refused, not guessed at.
    if (length % rdhelper::kAesBlockSize != 0) {
        RD_LOG(rdhelper::LogLevel::Error, L"CScheduledMeeting::SetEncryptedPassword(): length is no multiple of the block size");
        m_passwordUnavailable = true;
        return;
    }
    if (!keys.legacy) {
        RD_LOG(rdhelper::LogLevel::Error, L"CScheduledMeeting::SetEncryptedPassword(): no account password to open it with");
        m_passwordUnavailable = true;
        return;
    }
    uint8_t copy[kMaxPasswordBlock];
    std::memcpy(copy, data, length);
    keys.legacy->Open(copy, length);
    TakeOpenedBlock(copy, length, keys.legacy->Check());
    s::Wipe(copy, length);
}

void CScheduledMeeting::TakeOpenedBlock(const uint8_t* data, uint32_t length, uint32_t expectedCheck)
{
    namespace s = scheduledmeeting;
    if (length < LegacyMeetingPasswordKey::kHeaderSize || !data) {
        RD_LOG(rdhelper::LogLevel::Error, L"CScheduledMeeting::SetEncryptedPassword(): Buffer too small!");
        return;
    }
    const uint32_t stated = s::ReadU32LE(data);
    if (s::ReadU32LE(data + 4) != expectedCheck) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CScheduledMeeting::SetEncryptedPassword(): account-password changed");
        m_passwordUnavailable = true;
        return;
    }
    if (stated > length - LegacyMeetingPasswordKey::kHeaderSize) {
        RD_LOG(rdhelper::LogLevel::Critical, L"CScheduledMeeting::SetEncryptedPassword(): password-length too big for buffer");
        return;
    }
    // Half a UTF-16 unit is no password.
    if (stated % 2 != 0) {
        RD_LOG(rdhelper::LogLevel::Error, L"CScheduledMeeting::SetEncryptedPassword(): odd password length");
        m_passwordUnavailable = true;
        return;
    }
    m_password = rdhelper::Utf16BufferToWString(data + LegacyMeetingPasswordKey::kHeaderSize, stated, false);
    m_passwordUnavailable = false;
}

void CScheduledMeeting::WriteRequest(BCommand& request) const
{
    namespace p = MeetingParams;
    if (!m_identifier.IsSpecial())
        request.SetParamU32(p::Number, uint32_t(m_identifier.GetNumber()));
    request.SetParamString(p::Guid, m_guid);
    request.SetParamString(p::Start, FormatMeetingTime(m_startTime));
    request.SetParamString(p::End, FormatMeetingTime(m_endTime));
    request.SetParamString(p::Topic, m_topic);
    if (!m_password.empty())
        request.SetParamString(p::Password, m_password);
    request.SetParamInt32(p::ConferenceSelection, m_conferenceSelection);
    request.SetParamString(p::CustomConferenceText, m_customConferenceText);
    BCommand info;
    int32_t type = 0;
    for (int32_t candidate = 0; candidate <= 4; ++candidate)
        if (MapConferenceType(candidate) == m_conferenceMode) {
            type = candidate;
            break;
        }
    info.SetParamInt32(p::ConferenceType, type);
    request.SetParamBuffer(p::ConferenceInfo, info.Serialize());
}

} // namespace rdgui
