// The program's invitation mails: to a remote-control session, a meeting, a video call and a
// telephone conference, and free messages. Subjects and texts come from the string table or the
// user's own texts in the settings and hold placeholders ("@@NAME@@") that the running program
// fills. The composed message goes to the interface's presenter, which shows it in the invite
// dialog, copies it or hands it to the mail program. Main thread only.
#pragma once

#include "core/GenericSessionIdentifier.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CMailMessage {
    std::wstring m_fromAddress;
    std::vector<std::wstring> m_toAddresses;
    std::vector<std::wstring> m_ccAddresses;
    std::vector<std::wstring> m_bccAddresses;
    std::wstring m_subject;
    std::wstring m_text;
};

namespace rdgui {

class MailUtil {
public:
    // Key to value, replaced in ascending key order.
    using PlaceholderMap = std::map<std::wstring, std::wstring>;
    enum class Delivery { Show, CopyToClipboard, SendMail };
    // Whoever shows the message (the invite dialog); its window title is the caption.
    using Presenter = std::function<void(const CMailMessage& message, const std::wstring& caption, Delivery delivery)>;

    // A subject or text is at most this many characters once its placeholders are filled: a
    // template or a value from the settings cannot make the mail grow without end.
    static constexpr std::size_t kMaxTextLength = 64 * 1024;

    // The process-wide instance: made when nobody holds one, alive while someone does.
    static std::shared_ptr<MailUtil> Shared();
    // The interface installs its presenter once; tests install their own. Empty: messages are
    // dropped with a log line.
    static void SetPresenter(Presenter presenter);

    // The defaults every composition starts from. The session and presentation passwords stay
    // empty here: only the remote-control invitation fills them, so that no other template, a
    // custom one included, can carry them into a mail.
    static PlaceholderMap CreatePlaceholderMap();
    // An empty key is ignored.
    static void SetPlaceholder(PlaceholderMap& map, const std::wstring& key, const std::wstring& value);
    // Each key in order, every match from the text's start: text inserted for a key is searched
    // for the keys after it only. Cut at kMaxTextLength.
    static std::wstring ReplacePlaceholders(const PlaceholderMap& map, const std::wstring& text);
    static CMailMessage BuildMailMessage(const PlaceholderMap& map, const std::wstring& subject, const std::wstring& text);

    void ComposeMessage(const PlaceholderMap& map, const std::wstring& recipient, const std::wstring& subject,
                        const std::wstring& text, const std::wstring& caption, bool copyToClipboard = false,
                        bool send = false);
    void ComposeRemoteControlInvitation();
    // Equal start and end times (not-a-date-time both, say) make an instant meeting.
    void ComposeMeetingInvitation(const rdhelper::MeetingIdentifier& meeting, const std::wstring& password,
                                  const std::wstring& subject, const boost::posix_time::ptime& start,
                                  const boost::posix_time::ptime& end, const std::wstring& conferenceCallText);
    void ComposeVideoCallInvitation(const rdhelper::MeetingIdentifier& meeting, const std::wstring& password,
                                    const std::wstring& subject, bool copyToClipboard);
    // Without the copy flag the message goes straight to the mail program.
    void ComposeConferenceCallInvitation(const std::wstring& subject, const std::wstring& conferenceCallText,
                                         bool copyToClipboard);

    // The ID grouped in threes from the right: 1234 gives "1 234".
    static std::wstring GroupedId(uint32_t id);
};

} // namespace rdgui
