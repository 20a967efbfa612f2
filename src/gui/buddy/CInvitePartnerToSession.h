// Partners asking to join a session that runs here, and the answers of partners we invited. A
// request is checked, asked about in a box and answered; an accepted remote-control join starts
// its connection, an accepted meeting invitation joins the meeting it names. The asker is named
// by the account the server's packet authenticates, as this user's contacts list names it, never
// by the names and picture the request itself carries. Runs on the main thread, where the buddy
// commands are processed.
#pragma once

#include "gui/buddy/JoinRequestCommands.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class MeetingIdentifier;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CGUIStateBeaconCommon;
} // namespace rdshared

namespace rdgui {

class CInvitePartnerToSession {
public:
    // The question boxes of join requests: their kind in the message-box handlers, and how many
    // may be open at once; further requests are answered busy.
    static constexpr uint32_t kBoxCategory = 3;
    static constexpr std::size_t kMaxOpenQuestions = 8;
    // The shown name of an asker whose account the server did not name or the contacts list does
    // not hold.
    static constexpr const wchar_t* kUnknownSender = L"unknown";
    // The box's icon (the account picture) and, for video chats, its sound.
    static constexpr int kAccountPictureIcon = 4;
    static constexpr int kVideoChatSound = 12;
    // Both buttons' flags.
    static constexpr int kButtonFlags = 2;
    // What the question box's count-down may be: a partner's value outside is brought inside.
    static constexpr uint32_t kMinTimeoutSeconds = 10;
    static constexpr uint32_t kMaxTimeoutSeconds = 300;
    // The GUI state beacon of a remote-control join.
    static constexpr int32_t kBeaconKind = 9;

    // The sender as the server authenticates it; all 0 for a request that came without its packet.
    struct Sender {
        uint32_t clientId = 0;
        uint32_t accountId = 0;
    };

    // What the receiving side reaches outside itself; tests replace it.
    struct Links {
        // Whether this program runs a video chat with remote participants.
        std::function<bool()> videoChatRunning;
        // Asks the running video chat to invite the asker as a counter-invitation.
        std::function<void(uint32_t askerId)> inviteToVideoChat;
        // Starts a remote-control join.
        std::function<bool(const std::shared_ptr<rdshared::CConnectParam>&,
                           const std::shared_ptr<rdshared::CGUIStateBeaconCommon>&)>
            connect;
        // Joins the meeting an accepted invitation names, as the main window joins one by its ID.
        std::function<bool(const rdhelper::MeetingIdentifier&)> joinMeeting;
        // Hands a command to the service.
        std::function<void(rdhelper::BCommand&)> send;

        static Links Defaults();
    };
    static void SetLinks(Links links);

    // A join request (buddy command type 72) that came without the server's packet: its sender
    // stays unknown.
    static void ReceivedPelloquinParticipantRequest(const rdhelper::BCommand& command);
    static void ReceivedPelloquinParticipantRequest(const rdhelper::BCommand& command, const Sender& sender);
    // The server's packet (buddy command type 58): a join request or the message with an answer.
    static void ReceivedPartnerPacket(const rdhelper::BCommand& packet);
    // The answer embedded in a message to this client.
    static void ReceivedPelloquinAnswer(const rdhelper::BCommand& answer);
    // A partner's answer delivered with the sender the server authenticated.
    static void ReceivedPelloquinAnswer(const rdhelper::BCommand& answer, uint32_t senderClientId);

    // Builds the answer and its message and sends them to the service.
    static void SendPelloquinAnswer(uint32_t requestId, uint32_t askerId, uint32_t code, const std::wstring& text);
    static bool IsVideoChatWithParticipantsRunning();

    // Question boxes still shown.
    static std::size_t OpenQuestionCount();
    // Closes every open question without an answer (shut-down) and logs the repeats
    // its limiter held back.
    static void CloseQuestions();

    class PelloquinParticipantRequest;

};

} // namespace rdgui
