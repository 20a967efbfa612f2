// The title a tab of the remote-control window shows, by the kind of content the tab holds and
// the session behind it: the partner's name, the meeting's subject, the video call's partners or
// a given text. The window's title object asks for it whenever it needs a title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rdshared {
class CServerClientBase;
}

namespace rdgui {

class ClientTabTitleGenerator {
public:
    // Tab types.
    static constexpr uint32_t kNewConnection = 0;
    static constexpr uint32_t kRemoteControl = 1;
    static constexpr uint32_t kMeeting = 3;
    static constexpr uint32_t kRemoteControlWithoutLink = 6;
    static constexpr uint32_t kGivenText = 7;
    static constexpr uint32_t kVideoCall = 8;
    // Name options of the display names.
    static constexpr int kRemoteControlNameOptions = 44;
    static constexpr int kPartnerNameOptions = 60;
    // What a tab shows when nothing else applies.
    static constexpr const wchar_t* kNoTitle = L"-";
    // A title holds the partner's own name or the meeting's subject: cleaned, and cut to this.
    static constexpr std::size_t kMaxTitleLength = 128;

    // Never empty. The session may be empty (only the new-connection and the given-text tabs have
    // a title then), and so may the given text.
    static std::wstring Generate(uint32_t tabType, const std::shared_ptr<rdshared::CServerClientBase>& session,
                                 const std::wstring* givenText);

    // These give an empty title when they have nothing to show.
    static std::wstring ForRemoteControl(const std::shared_ptr<rdshared::CServerClientBase>& session);
    static std::wstring ForMeeting(const std::shared_ptr<rdshared::CServerClientBase>& session);
    static std::wstring ForVideoCall(const std::shared_ptr<rdshared::CServerClientBase>& session);
    static std::wstring ForText(const std::wstring* givenText);
};

} // namespace rdgui
