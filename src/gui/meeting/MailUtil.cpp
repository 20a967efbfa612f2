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

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <vector>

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

namespace {

// Text with the places where it holds "@@", in order: every key of ours begins there, so only
// these places are tried for it.
struct MarkedText {
    std::wstring text;
    std::vector<std::size_t> marks;

    // The marks by the character behind them (0 at the end), then by place: a key is tried only
    // at the marks its own third character follows.
    std::vector<std::pair<wchar_t, std::size_t>> byFollower;
    // Which of the characters below 128 follow a mark: most keys are passed over by one test.
    uint64_t followers[2] = {};

    void Clear()
    {
        text.clear();
        marks.clear();
    }
    void NoteFollowers()
    {
        byFollower.clear();
        followers[0] = followers[1] = 0;
        for (const std::size_t at : marks) {
            const wchar_t c = at + 2 < text.size() ? text[at + 2] : L'\0';
            byFollower.emplace_back(c, at);
            if (c >= 0 && c < 128)
                followers[c >> 6] |= uint64_t(1) << (c & 63);
        }
        // The marks come in order of place, and a text holds a few dozen: an insertion by the
        // character keeps each character's marks in that order, at a fraction of a sort's cost.
        for (std::size_t i = 1; i < byFollower.size(); ++i) {
            const auto entry = byFollower[i];
            std::size_t j = i;
            for (; j > 0 && byFollower[j - 1].first > entry.first; --j)
                byFollower[j] = byFollower[j - 1];
            byFollower[j] = entry;
        }
    }
    bool MayFollowAMark(wchar_t c) const { return c < 0 || c >= 128 || ((followers[c >> 6] >> (c & 63)) & 1) != 0; }
    // Appends a piece whose own marks are `inside` (offsets into it), and the mark that the last
    // character before it may make with its first.
    template <class Inside>
    void Append(const wchar_t* piece, std::size_t length, Inside&& inside)
    {
        if (length == 0)
            return;
        const std::size_t at = text.size();
        if (at != 0 && text.back() == L'@' && piece[0] == L'@')
            marks.push_back(at - 1);
        inside(at);
        text.append(piece, length);
    }
};

void MarkAll(MarkedText& marked)
{
    marked.marks.clear();
    marked.marks.reserve(32);
    // On a pointer of its own: read through the thread's text, every character would load the
    // text's address again, and this scan is much of what a short text's expansion costs.
    const wchar_t* const text = marked.text.data();
    const std::size_t size = marked.text.size();
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (text[i] == L'@' && text[i + 1] == L'@')
            marked.marks.push_back(i);
}

} // namespace

namespace {

// A key's match to be replaced by its value.
struct Replacement {
    std::size_t at;
    std::size_t length;
    const std::wstring* value;
};

bool HoldsMark(const std::wstring& text)
{
    if (!std::wmemchr(text.data(), L'@', text.size()))
        return false;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == L'@' && text[i + 1] == L'@')
            return true;
    return false;
}

// What an expansion works in, kept by each thread.
struct Scratch {
    MarkedText current;
    MarkedText next;
    std::vector<Replacement> waiting;
    std::vector<uint8_t> covered;
    std::vector<std::size_t> matches;
};

// Builds the text with the replacements (in order, not overlapping) into `next` with its marks and
// makes it the current one; cut at the bound.
void Replace(MarkedText& current, MarkedText& next, const std::vector<Replacement>& replacements, std::size_t bound,
             bool& cut, bool last = false)
{
    next.Clear();
    next.text.reserve(current.text.size() + 64);
    std::size_t copiedMark = 0;
    // A piece of the text as it stands keeps its marks that lie wholly inside it.
    const auto copy = [&](std::size_t begin, std::size_t end) {
        next.Append(current.text.data() + begin, end - begin, [&](std::size_t at) {
            for (; copiedMark < current.marks.size() && current.marks[copiedMark] + 1 < end; ++copiedMark)
                if (current.marks[copiedMark] >= begin)
                    next.marks.push_back(current.marks[copiedMark] - begin + at);
        });
    };
    std::size_t from = 0;
    for (const Replacement& replacement : replacements) {
        if (next.text.size() > bound)
            break;
        copy(from, replacement.at);
        const std::wstring& value = *replacement.value;
        next.Append(value.data(), value.size(), [&](std::size_t at) {
            if (std::wmemchr(value.data(), L'@', value.size()))
                for (std::size_t i = 0; i + 1 < value.size(); ++i)
                    if (value[i] == L'@' && value[i + 1] == L'@')
                        next.marks.push_back(at + i);
        });
        from = replacement.at + replacement.length;
    }
    if (next.text.size() <= bound)
        copy(from, current.text.size());
    if (next.text.size() > bound) {
        next.text.resize(bound);
        while (!next.marks.empty() && next.marks.back() + 1 >= bound)
            next.marks.pop_back();
        cut = true;
    }
    std::swap(current, next);
    // The last build's text is the result: no key looks at it any more.
    if (!last)
        current.NoteFollowers();
}

} // namespace

// Each key is searched in the text as the keys before it left it. Building that text anew for
// every key that occurs costs most of the expansion, so replacements wait while they cannot change
// what a later key finds: while no value brings a mark of its own or makes one with its
// neighbours, the later keys can only match at the marks of the text as it stands, outside the
// waiting replacements. Anything else builds the text first.
std::wstring MailUtil::ReplacePlaceholders(const PlaceholderMap& map, const std::wstring& text)
{
    // Scratch space of the thread, kept between calls with its buffers: an expansion allocates only
    // the copy of its result.
    thread_local Scratch scratch;
    // Through plain references: every use of a thread's own object would look its address up again.
    MarkedText& current = scratch.current;
    MarkedText& next = scratch.next;
    std::vector<Replacement>& waiting = scratch.waiting;
    std::vector<uint8_t>& covered = scratch.covered;
    std::vector<std::size_t>& matches = scratch.matches;
    current.text.assign(text, 0, kMaxTextLength);
    bool cut = text.size() > kMaxTextLength;
    MarkAll(current);
    current.NoteFollowers();
    // Without "@@" only a key of another form could match.
    if (current.marks.empty() && std::all_of(map.begin(), map.end(), [](const auto& entry) {
            const std::wstring& key = entry.first;
            return key.empty() || (key.size() >= 2 && key[0] == L'@' && key[1] == L'@');
        })) {
        if (cut)
            RD_LOG(rdhelper::LogLevel::Error, L"MailUtil::ReplacePlaceholders: the text was cut to 65536 characters");
        return current.text;
    }
    waiting.clear();
    covered.assign(current.text.size(), 0);
    std::size_t waitingSize = current.text.size();
    const auto build = [&](bool last) {
        if (waiting.empty())
            return;
        std::sort(waiting.begin(), waiting.end(), [](const Replacement& a, const Replacement& b) { return a.at < b.at; });
        Replace(current, next, waiting, kMaxTextLength, cut, last);
        waiting.clear();
        covered.assign(current.text.size(), 0);
        waitingSize = current.text.size();
    };
    const auto anyCovered = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && i < covered.size(); ++i)
            if (covered[i])
                return true;
        return false;
    };
    for (const auto& entry : map) {
        // Named, not bound: the lambdas below take them.
        const std::wstring& key = entry.first;
        const std::wstring& value = entry.second;
        if (key.empty())
            continue;
        const std::size_t length = key.size();
        const std::wstring& shown = current.text;
        matches.clear();
        if (length < 2 || key[0] != L'@' || key[1] != L'@') {
            // A key of another form is searched for everywhere, in the text built.
            build(false);
            for (std::size_t at = current.text.find(key); at != std::wstring::npos; at = current.text.find(key, at + length))
                matches.push_back(at);
        } else {
            // The key's matches in the text as the waiting replacements leave it; false when
            // that text cannot be told without building it. No waiting replacement starts right
            // behind an "@", so the marks outside them keep the characters behind them.
            const auto find = [&] {
                std::size_t from = 0;
                // False when the text must be built first.
                const auto tryAt = [&](std::size_t at) {
                    if (at < from || covered[at])
                        return true;
                    if (anyCovered(at, at + length))
                        return false;
                    if (at + length <= shown.size() && std::wmemcmp(shown.data() + at, key.data(), length) == 0) {
                        matches.push_back(at);
                        from = at + length;
                    }
                    return true;
                };
                if (length == 2) {
                    for (const std::size_t at : current.marks)
                        if (!tryAt(at))
                            return false;
                    return true;
                }
                if (!current.MayFollowAMark(key[2]))
                    return true;
                // Within one follower the marks stand in order.
                const auto first = std::lower_bound(current.byFollower.begin(), current.byFollower.end(),
                                                    std::pair<wchar_t, std::size_t>(key[2], 0));
                for (auto it = first; it != current.byFollower.end() && it->first == key[2]; ++it)
                    if (!tryAt(it->second))
                        return false;
                return true;
            };
            if (!find()) {
                build(false);
                matches.clear();
                find();
            }
        }
        if (matches.empty())
            continue;
        bool waits = !HoldsMark(value) &&
                     waitingSize + matches.size() * value.size() <= kMaxTextLength + matches.size() * length;
        for (std::size_t n = 0; waits && n < matches.size(); ++n) {
            const std::size_t at = matches[n];
            const std::size_t end = at + length;
            if ((at > 0 && covered[at - 1]) || (end < covered.size() && covered[end]) ||
                (n + 1 < matches.size() && matches[n + 1] == end)) {
                waits = false;
                break;
            }
            // An "@" before the match would give the marks around it other characters behind them.
            const bool markBefore = at > 0 && current.text[at - 1] == L'@';
            const bool markAfter = end < current.text.size() && current.text[end] == L'@';
            waits = !markBefore && (value.empty() || !(markAfter && value.back() == L'@'));
        }
        if (waits) {
            for (const std::size_t at : matches) {
                waiting.push_back({at, length, &value});
                std::fill(covered.begin() + std::ptrdiff_t(at), covered.begin() + std::ptrdiff_t(at + length), uint8_t(1));
            }
            waitingSize = waitingSize + matches.size() * value.size() - matches.size() * length;
            continue;
        }
        // Built now: the matches were found in the text as it stands when nothing waits.
        if (!waiting.empty()) {
            build(false);
            matches.clear();
            for (std::size_t at = current.text.find(key); at != std::wstring::npos; at = current.text.find(key, at + length))
                matches.push_back(at);
        }
        for (const std::size_t at : matches)
            waiting.push_back({at, length, &value});
        Replace(current, next, waiting, kMaxTextLength, cut);
        waiting.clear();
        covered.assign(current.text.size(), 0);
        waitingSize = current.text.size();
    }
    build(true);
    if (cut)
        RD_LOG(rdhelper::LogLevel::Error, L"MailUtil::ReplacePlaceholders: the text was cut to 65536 characters");
    // A copy: the scratch texts keep their buffers for the next call.
    return current.text;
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
    // The name the settings give for remote control, else the logged-on user's.
    std::wstring name = rdshared::GetFirstDefaultRemoteControlName();
    if (name.empty())
        name = rdshared::GetFirstDefaultMeetingName();
    SetPlaceholder(map, L"@@NAME@@", name);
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
