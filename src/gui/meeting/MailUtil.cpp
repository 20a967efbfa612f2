#include "gui/meeting/MailUtil.h"

#include "core/Logging.h"
#include "core/PercentEncoding.h"
#include "core/TimeTexts.h"
#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CCurrentUserInfo.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <mutex>

namespace rdgui {

namespace {

namespace K = rdshared::UserSettingsKeys;

constexpr const wchar_t* kMailUtilContext = L"MailUtil";
constexpr const wchar_t* kMailSampleMeeting = L"mxx-xxx-xxx";

std::mutex g_mailPresenterLock;
MailUtil::Presenter g_mailPresenter;

std::shared_ptr<rdhelper::ISettings> MailSettings() { return rdshared::UserSettingsInstance.Get(); }

std::wstring MailSettingText(const wchar_t* key)
{
    const auto settings = MailSettings();
    return settings ? settings->GetString(key) : std::wstring();
}

int32_t MailSettingInt(const wchar_t* key)
{
    const auto settings = MailSettings();
    return settings ? settings->GetInt(key) : 0;
}

std::wstring MailText(const wchar_t* key) { return GetLocalizedWString(key); }

// A format error of a translated text gives the empty text.
std::wstring MailFormatted(const std::wstring& format, const std::wstring& argument)
{
    try {
        return (boost::wformat(format) % argument).str();
    } catch (const std::exception& e) {
        rdhelper::LogException(kMailUtilContext, e);
        return {};
    }
}

std::wstring MailDecoded(std::wstring text)
{
    rdhelper::PercentDecodeInPlace(text);
    return text;
}

// The setting's text, decoded, or the string table's when the setting is empty.
std::wstring MailCustomOr(const wchar_t* settingKey, const wchar_t* textKey)
{
    const std::wstring custom = MailSettingText(settingKey);
    return custom.empty() ? MailText(textKey) : MailDecoded(custom);
}

std::wstring MailMeetingSubject(const std::wstring& given)
{
    std::wstring subject = given.empty() ? MailSettingText(K::CustomInvitationSubjectP) : given;
    if (!subject.empty())
        return MailDecoded(std::move(subject));
    return MailText(L"IDS_INVITATION_SUBJECT_PRESENTATION");
}

// The placeholders of a meeting the invitation names.
void SetMailMeetingPlaceholders(MailUtil::PlaceholderMap& map, const rdhelper::MeetingIdentifier& meeting,
                            const std::wstring& password)
{
    MailUtil::SetPlaceholder(map, L"@@NAME@@", rdshared::GetFirstDefaultMeetingName());
    MailUtil::SetPlaceholder(map, L"@@MID@@", meeting.ToString());
    MailUtil::SetPlaceholder(map, L"@@URL:MID@@", MailText(L"IDS_URL_MEETING") + meeting.ToCompactString());
    MailUtil::SetPlaceholder(map, L"@@PW:MEETING@@", password);
    MailUtil::SetPlaceholder(map, L"@@PW:MEETINGTEXT@@",
                             password.empty() ? std::wstring() : MailFormatted(MailText(L"IDS_MEETING_INVITATION_PASSWORD"), password));
}

} // namespace

std::shared_ptr<MailUtil> MailUtil::Shared()
{
    static std::mutex lock;
    static std::weak_ptr<MailUtil> instance;
    std::lock_guard held(lock);
    auto shared = instance.lock();
    if (!shared) {
        shared = std::make_shared<MailUtil>();
        instance = shared;
    }
    return shared;
}

void MailUtil::SetPresenter(Presenter presenter)
{
    std::lock_guard held(g_mailPresenterLock);
    g_mailPresenter = std::move(presenter);
}

std::wstring MailUtil::GroupedId(uint32_t id)
{
    const std::wstring digits = std::to_wstring(id);
    std::wstring grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += L' ';
        grouped += digits[i];
    }
    return grouped;
}

MailUtil::PlaceholderMap MailUtil::CreatePlaceholderMap()
{
    PlaceholderMap map;
    map[L"@@PW@@"];
    map[L"@@PW:PRES@@"];
    map[L"@@NAME@@"] = rdshared::GetFirstDefaultMeetingName();
    map[L"@@URL:FULL@@"] = MailText(L"IDS_URL_FULL_VERSION");
    map[L"@@URL:OV@@"] = MailText(L"IDS_URL_OV");
    map[L"@@URL:HOST@@"] = MailText(L"IDS_URL_HOST");
    map[L"@@URL:WEB@@"] = MailText(L"IDS_URL_WEB");
    map[L"@@URL:PQ@@"] = MailText(L"IDS_URL_PQ");
    map[L"@@SUBJECT@@"] = MailText(L"IDS_MEETING_DEFAULT_SUBJECT");
    std::wstring conferenceCall;
    if (MailSettingInt(K::AudioConference_MainMode) == 1) {
        conferenceCall = MailSettingInt(K::ConferenceSelection) == 2
                             ? MailSettingText(K::CustomConferenceText)
                             : ConfCallDataHelper::CreateDialText(L"", L"#### ### ###", kMailSampleMeeting);
    }
    map[L"@@CONFCALL@@"] = conferenceCall;
    map[L"@@MID@@"] = kMailSampleMeeting;
    map[L"@@URL:MID@@"] = MailText(L"IDS_URL_MEETING") + L"mxxxxxxxx";
    map[L"@@PW:MEETING@@"] = L"-";
    map[L"@@PW:MEETINGTEXT@@"] = MailFormatted(MailText(L"IDS_MEETING_INVITATION_PASSWORD"), L"xxxxx");
    map[L"@@STARTTIME@@"] = L"8:00";
    map[L"@@ENDTIME@@"] = L"9:00";
    map[L"@@TIMEZONE@@"] = L"UTC";
    const auto id = static_cast<uint32_t>(MailSettingInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession));
    map[L"@@SHORT_ID@@"] = MailFormatted(L"%1%", std::to_wstring(id));
    map[L"@@ID@@"] = GroupedId(id);
    map[L"@@VERSION@@"] = MailSettingText(L"Version");
    return map;
}

void MailUtil::SetPlaceholder(PlaceholderMap& map, const std::wstring& key, const std::wstring& value)
{
    if (!key.empty())
        map[key] = value;
}

std::wstring MailUtil::ReplacePlaceholders(const PlaceholderMap& map, const std::wstring& text)
{
    std::wstring current = text.substr(0, kMaxTextLength);
    bool cut = text.size() > kMaxTextLength;
    if (current.find(L"@@") == std::wstring::npos) {
        if (cut)
            RD_LOG(rdhelper::LogLevel::Error, L"MailUtil::ReplacePlaceholders: the text was cut to 65536 characters");
        return current;
    }
    std::wstring next;
    for (const auto& [key, value] : map) {
        if (key.empty())
            continue;
        std::size_t match = current.find(key);
        if (match == std::wstring::npos)
            continue;
        next.clear();
        std::size_t from = 0;
        // Searching on behind each match in the text as it was keeps the inserted value from
        // being searched for the same key.
        while (match != std::wstring::npos && next.size() <= kMaxTextLength) {
            next.append(current, from, match - from);
            next.append(value);
            from = match + key.size();
            match = current.find(key, from);
        }
        if (next.size() <= kMaxTextLength)
            next.append(current, from, std::wstring::npos);
        if (next.size() > kMaxTextLength) {
            next.resize(kMaxTextLength);
            cut = true;
        }
        current.swap(next);
    }
    if (cut)
        RD_LOG(rdhelper::LogLevel::Error, L"MailUtil::ReplacePlaceholders: the text was cut to 65536 characters");
    return current;
}

CMailMessage MailUtil::BuildMailMessage(const PlaceholderMap& map, const std::wstring& subject, const std::wstring& text)
{
    CMailMessage message;
    message.m_subject = ReplacePlaceholders(map, subject);
    message.m_text = ReplacePlaceholders(map, text);
    return message;
}

void MailUtil::ComposeMessage(const PlaceholderMap& map, const std::wstring& recipient, const std::wstring& subject,
                              const std::wstring& text, const std::wstring& caption, bool copyToClipboard, bool send)
{
    CMailMessage message = BuildMailMessage(map, subject, text);
    if (!recipient.empty())
        message.m_toAddresses.push_back(recipient);
    Presenter presenter;
    {
        std::lock_guard held(g_mailPresenterLock);
        presenter = g_mailPresenter;
    }
    if (!presenter) {
        RD_LOG(rdhelper::LogLevel::Error, L"MailUtil::ComposeMessage: no interface shows the message");
        return;
    }
    presenter(message, caption,
              copyToClipboard ? Delivery::CopyToClipboard : send ? Delivery::SendMail : Delivery::Show);
}

void MailUtil::ComposeRemoteControlInvitation()
{
    const std::wstring subject = MailCustomOr(K::CustomInvitationSubject, L"IDS_INVITATION_SUBJECT_REMOTE_CONTROL");
    const std::wstring text = MailCustomOr(K::CustomInvitationText, L"IDS_INVITE_MESSAGE_REMOTE_CONTROL");
    PlaceholderMap map = CreatePlaceholderMap();
    SetPlaceholder(map, L"@@NAME@@", rdshared::GetFirstDefaultRemoteControlName());
    SetPlaceholder(map, L"@@PW@@", MailSettingText(K::SessionPasswordText));
    SetPlaceholder(map, L"@@PW:PRES@@", MailSettingText(K::PresentationPassword));
    ComposeMessage(map, {}, subject, text, MailText(L"IDS_MAILTO_CAPTION_PARTNER"));
}

void MailUtil::ComposeMeetingInvitation(const rdhelper::MeetingIdentifier& meeting, const std::wstring& password,
                                        const std::wstring& subject, const boost::posix_time::ptime& start,
                                        const boost::posix_time::ptime& end, const std::wstring& conferenceCallText)
{
    const std::wstring mailSubject = MailMeetingSubject(subject);
    const std::wstring text = MailCustomOr(K::CustomInvitationTextP, L"IDS_MEETING_INVITATION_TEXT");
    PlaceholderMap map = CreatePlaceholderMap();
    SetMailMeetingPlaceholders(map, meeting, password);
    SetPlaceholder(map, L"@@CONFCALL@@", conferenceCallText);
    SetPlaceholder(map, L"@@TIMEZONE@@", rdhelper::TimeZoneText(true));
    SetPlaceholder(map, L"@@STARTTIME@@", start.is_special() ? std::wstring() : TimeUtils::Time2String(start, L"%H:%M", false));
    if (end != start) {
        SetPlaceholder(map, L"@@ENDTIME@@", end.is_special() ? std::wstring() : TimeUtils::Time2String(end, L"%H:%M", false));
        SetPlaceholder(map, L"@@SUBJECT@@", mailSubject);
    } else {
        SetPlaceholder(map, L"@@ENDTIME@@", MailText(L"IDS_MAIL_DEFAULT_NO_END"));
        SetPlaceholder(map, L"@@SUBJECT@@", MailText(L"IDS_MAIL_DEFAULT_INSTANT_MEETING_SUBJECT"));
    }
    ComposeMessage(map, {}, mailSubject, text, MailText(L"IDS_MAILTO_CAPTION_PARTICIPANT"));
}

void MailUtil::ComposeVideoCallInvitation(const rdhelper::MeetingIdentifier& meeting, const std::wstring& password,
                                          const std::wstring& subject, bool copyToClipboard)
{
    const std::wstring mailSubject = MailMeetingSubject(subject);
    PlaceholderMap map = CreatePlaceholderMap();
    SetMailMeetingPlaceholders(map, meeting, password);
    ComposeMessage(map, {}, mailSubject, MailText(L"IDS_VIDEOCHAT_INVITE_MESSAGE"),
                   MailText(L"IDS_MAILTO_CAPTION_PARTICIPANT"), copyToClipboard, false);
}

void MailUtil::ComposeConferenceCallInvitation(const std::wstring& subject, const std::wstring& conferenceCallText,
                                               bool copyToClipboard)
{
    PlaceholderMap map = CreatePlaceholderMap();
    SetPlaceholder(map, L"@@NAME@@", rdshared::GetFirstDefaultMeetingName());
    SetPlaceholder(map, L"@@CONFCALL@@", conferenceCallText);
    ComposeMessage(map, {}, subject.empty() ? MailText(L"IDS_INVITATION_SUBJECT_CONFERENCE_CALL") : subject,
                   MailText(L"IDS_CONFERENCE_CALL_INVITE_MESSAGE"), MailText(L"IDS_MAILTO_CAPTION_PARTICIPANT"),
                   copyToClipboard, true);
}

} // namespace rdgui
