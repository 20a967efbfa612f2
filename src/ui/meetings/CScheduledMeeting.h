// One meeting the signed-in account has scheduled, as the account server describes it: built from
// a meeting command (an answer to a scheduling request) or from a record of the meeting list, or
// new with its defaults for a meeting the user is about to schedule. Always shared.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/GenericSessionIdentifier.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdhelper {
class BCommand;
}
namespace rdencrypt {
class BuddyDataEncryption;
class LegacyMeetingPasswordKey;
}

namespace rdgui {

// The meeting's parameters in a command, and the tags of a meeting-list record.
namespace MeetingParams {
constexpr uint8_t Result = 2;
constexpr uint8_t ErrorCode = 3;
constexpr uint8_t Flags = 112;
constexpr uint8_t Number = 111;
constexpr uint8_t Password = 113;
constexpr uint8_t Start = 114;
constexpr uint8_t End = 115;
constexpr uint8_t Text116 = 116;
constexpr uint8_t Guid = 117;
constexpr uint8_t Number118 = 118;
constexpr uint8_t Topic = 119;
constexpr uint8_t Number121 = 121;
constexpr uint8_t Flag122 = 122;
constexpr uint8_t Text123 = 123;
constexpr uint8_t ConferenceSelection = 124;
constexpr uint8_t CustomConferenceText = 125;
constexpr uint8_t Number126 = 126;
constexpr uint8_t Text128 = 128;
constexpr uint8_t Kind129 = 129;
constexpr uint8_t ConferenceInfo = 131;
// In the nested conference-info command.
constexpr uint8_t ConferenceType = 1;
} // namespace MeetingParams

// What opening a meeting password needs of the signed-in account: whether it uses key-based data
// encryption and, if so, that encryption; otherwise the key and check value of the legacy scheme.
struct MeetingPasswordKeys {
    bool keyBased = false;
    std::weak_ptr<rdencrypt::BuddyDataEncryption> encryption;
    std::shared_ptr<const rdencrypt::LegacyMeetingPasswordKey> legacy;
};
// The contacts list's by default; tests give their own. Empty restores the default.
using MeetingPasswordKeysSource = std::function<MeetingPasswordKeys()>;
void SetMeetingPasswordKeysSource(MeetingPasswordKeysSource source);

// The defaults of a new meeting that come from the settings and the string table; read once for a
// whole meeting list.
struct MeetingDefaults {
    std::wstring topic;
    int32_t conferenceMode = 0;
    int32_t conferenceSelection = 0;
    std::wstring customConferenceText;

    static MeetingDefaults FromSettings();
};

// Wire conference type to conference mode: 0 -> 0, 1 -> 2, 2 to 4 -> 1; none for other types.
std::optional<int32_t> MapConferenceType(int32_t type);

// A strict ISO 8601 basic UTC date-time, "20150131T140000" with up to six fraction digits after a
// point; the year from 1400 to 9999. Empty, with the reason, for anything else.
std::optional<boost::posix_time::ptime> ParseMeetingTime(const std::string& text, std::string* why = nullptr);
// The same form, seconds only: what the account server is sent.
std::wstring FormatMeetingTime(const boost::posix_time::ptime& time);

class CScheduledMeeting {
public:
    static constexpr int32_t kLocalStateReceived = 0;
    static constexpr int32_t kLocalStateAdded = 1;
    static constexpr int32_t kLocalStateAltered = 2;
    // A meeting password longer than this many bytes is not taken.
    static constexpr uint32_t kMaxPasswordBlock = 1024;

    // A new meeting with its defaults, or one from a meeting command; both first make sure the
    // process's dial-in data exists.
    static std::shared_ptr<CScheduledMeeting> CreateDefault();
    static std::shared_ptr<CScheduledMeeting> CreateDefault(const rdhelper::BCommand& command);
    static std::shared_ptr<CScheduledMeeting> CreateScheduledMeeting() { return CreateDefault(); }
    static std::shared_ptr<CScheduledMeeting> CreateScheduledMeetingFromCommand(const rdhelper::BCommand& command)
    {
        return CreateDefault(command);
    }

    // Defaults of the settings, the start at the next full hour after now + 5 minutes.
    CScheduledMeeting();
    // Without a GUID unless `withGuid`: the list reader makes one only for a record that has none.
    CScheduledMeeting(const MeetingDefaults& defaults, const boost::posix_time::ptime& now, bool withGuid = true);
    // From a meeting command; never throws, bad parts are logged and skipped.
    explicit CScheduledMeeting(const rdhelper::BCommand& command);
    virtual ~CScheduledMeeting();

    // The start of a meeting made at `now` (UTC): now + 5 minutes, seconds dropped, up to the
    // next full hour unless on one.
    static boost::posix_time::ptime DefaultStart(const boost::posix_time::ptime& now);

    // Opens the encrypted password (legacy block or key-based) and keeps it; logs and absorbs
    // every failure.
    void SetEncryptedPassword(const rdhelper::ByteArrayTuple& block);
    void SetEncryptedPassword(const uint8_t* data, uint32_t length);
    // Param 1 of the nested conference-info command, mapped to the conference mode.
    void SetConferenceInfo(const rdhelper::BCommand& info);

    // The parameters of a scheduling request for this meeting, the clear password under 113 as
    // text (the link to the server is encrypted; the server seals it).
    void WriteRequest(rdhelper::BCommand& request) const;

    rdhelper::MeetingIdentifier GetMeetingIdentifier() const { return m_identifier; }
    void SetMeetingIdentifier(const rdhelper::MeetingIdentifier& identifier) { m_identifier = identifier; }
    void SetMeetingNumber(int32_t number);
    int32_t GetMeetingNumber() const { return m_identifier.GetNumber(); }
    bool HasSameMeetingNumber(const CScheduledMeeting& other) const
    {
        return m_identifier.GetNumber() == other.m_identifier.GetNumber();
    }

    const boost::posix_time::ptime& GetStartTime() const { return m_startTime; }
    const boost::posix_time::ptime& GetEndTime() const { return m_endTime; }
    void SetStartTime(const boost::posix_time::ptime& time) { m_startTime = time; }
    void SetEndTime(const boost::posix_time::ptime& time) { m_endTime = time; }
    const std::wstring& GetPassword() const { return m_password; }
    // The user's choice for a meeting about to be scheduled.
    void SetPassword(const std::wstring& password) { m_password = password; }
    bool IsPasswordUnavailable() const { return m_passwordUnavailable; }
    std::wstring GetGuid() const { return m_guid; }
    void SetGuid(const std::wstring& guid) { m_guid = guid; }
    const std::wstring& GetTopic() const { return m_topic; }
    void SetTopic(const std::wstring& topic) { m_topic = topic; }
    const std::wstring& GetText116() const { return m_text116; }
    void SetText116(const std::wstring& text) { m_text116 = text; }
    int32_t GetNumber118() const { return m_number118; }
    void SetNumber118(int32_t value) { m_number118 = value; }
    const std::wstring& GetText123() const { return m_text123; }
    void SetText123(const std::wstring& text) { m_text123 = text; }
    int32_t GetNumber126() const { return m_number126; }
    void SetNumber126(int32_t value) { m_number126 = value; }
    int32_t GetNumber121() const { return m_number121; }
    bool GetFlag122() const { return m_flag122; }
    void SetFlag122(bool value) { m_flag122 = value; }
    int32_t GetConferenceMode() const { return m_conferenceMode; }
    int32_t GetConferenceSelection() const { return m_conferenceSelection; }
    void SetConferenceSelection(int32_t value) { m_conferenceSelection = value; }
    const std::wstring& GetCustomConferenceText() const { return m_customConferenceText; }
    void SetCustomConferenceText(const std::wstring& text) { m_customConferenceText = text; }
    int32_t GetLocalState() const { return m_localState; }
    void SetLocalState(int32_t state) { m_localState = state; }
    int32_t GetKind129() const { return m_kind129; }
    void SetKind129(int32_t value) { m_kind129 = value; }
    const std::wstring& GetText128() const { return m_text128; }
    void SetText128(const std::wstring& text) { m_text128 = text; }

private:
    void ApplyDefaults(const MeetingDefaults& defaults, const boost::posix_time::ptime& now, bool withGuid);
    // The opened block: the password, or why not.
    void TakeOpenedBlock(const uint8_t* data, uint32_t length, uint32_t expectedCheck);

    rdhelper::MeetingIdentifier m_identifier{std::wstring()};
    boost::posix_time::ptime m_startTime;
    boost::posix_time::ptime m_endTime;
    int32_t m_number118 = 0;
    std::wstring m_password;
    std::wstring m_guid;
    std::wstring m_spare1;
    std::wstring m_topic;
    std::wstring m_text116;
    std::wstring m_spare2;
    std::wstring m_spare3;
    std::wstring m_text123;
    int32_t m_number126 = 0;
    int32_t m_number121 = 0;
    bool m_flag122 = false;
    int32_t m_conferenceMode = 0;
    int32_t m_conferenceSelection = 0;
    std::wstring m_customConferenceText;
    bool m_passwordUnavailable = false;
    int32_t m_localState = kLocalStateReceived;
    int32_t m_kind129 = 0;
    std::wstring m_text128;
};

} // namespace rdgui
