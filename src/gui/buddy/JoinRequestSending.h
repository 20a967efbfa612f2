// The asking end of a join request: the partner invited, the request built and handed to the
// service in the envelope it seals for the partner, and the table of requests still waiting for
// their answer, their time-out or their withdrawal. Invitations, withdrawals and answers come on
// the main thread; time-outs fire on the I/O worker, whose box is then built on the main thread.
#pragma once

#include "core/GenericSessionIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace rdhelper {
class BCommand;
}

namespace rdgui {

struct InvitedPartnerData {
    virtual ~InvitedPartnerData() = default;

    uint32_t partnerId = 0;
    std::wstring partnerName;
    // Only this account's program shows the question; 0 for any.
    uint32_t partnerAccountId = 0;
    bool videoChat = false;
    rdhelper::SupportSessionIdentifier identifier;
    // Kept with the data; the join logic never calls it.
    std::function<void(uint32_t code)> resultCallback;
    // Requests of one group share one waiting notice and one answer notice.
    bool group = false;
    int32_t groupId = -1;

    // The name, else the partner ID.
    std::wstring GetDisplayName() const;
};

struct MeetingPelloquinData : InvitedPartnerData {
    uint64_t value = 0;
};

class JoinRequestSending {
public:
    // A partner can leave requests unanswered for as long as it likes: this many wait at once.
    static constexpr std::size_t kMaxPending = 64;
    // The partner's box runs the time-out; the asker waits this much longer for its answer.
    static constexpr uint32_t kAnswerGraceSeconds = 8;
    // The send envelope to the service (class 1).
    static constexpr uint8_t kEnvelopeType = 58;
    // Compatibility flags of the meetings this program holds.
    static constexpr uint32_t kCompatibility = 25;

    // What the sending side reaches outside itself; tests replace it.
    struct Links {
        struct Account {
            uint32_t accountId = 0;
            std::wstring displayName;
            std::wstring loginName;
            std::string pictureUrl;
        };
        std::function<Account()> account;
        std::function<uint32_t()> ownClientId;
        // Seconds of the partner's question box.
        std::function<uint32_t()> questionTimeout;
        // Hands a command to the service.
        std::function<void(rdhelper::BCommand&)> send;
        // The tray notice of a request: first the waiting one, which offers the withdrawal; an
        // answer's replaces it and ends the wait.
        struct Notice {
            uint32_t requestId = 0;
            // The partner's name.
            std::wstring title;
            std::wstring text;
            bool final = false;
            // Empty on a final notice.
            std::function<void()> withdraw;
        };
        std::function<void(const Notice&)> notify;
        // The waiting notice goes: the request was answered without a notice, timed out or withdrawn.
        std::function<void(uint32_t requestId)> dismiss;
        // The time-out box, on the main thread.
        std::function<void(const std::wstring& title, const std::wstring& message)> showTimeoutBox;
        // The video widget's waiting picture of a partner.
        std::function<void(uint32_t partnerId)> removePendingVideo;
        // Where the time-out timers run; none: no time-out.
        std::function<boost::asio::io_context*()> ioService;
        // Runs work on the main thread.
        std::function<void(std::function<void()>)> onMainThread;
        // The number and ID text of the running meeting, or video chat; number 0 when none runs.
        std::function<std::pair<uint32_t, std::wstring>(bool videoChat)> runningSession;
        // Tells the advertisement handler that an invitation happened.
        std::function<void()> invited;

        static Links Defaults();
    };
    static void SetLinks(Links links);

    // Builds the request for a meeting or video chat, registers it and sends it; its ID, 0 when
    // the table is full and nothing was sent.
    static uint32_t BuildJoinRequest(const std::shared_ptr<InvitedPartnerData>& data, uint32_t meetingNumber,
                                     const std::wstring& meetingIdText, const std::wstring& text7,
                                     bool counterInvite);
    // Withdraws one request for one partner.
    static void CancelJoinRequest(uint32_t requestId, uint32_t partnerId,
                                  const rdhelper::SupportSessionIdentifier& identifier);
    // A partner's answer (type 73). `senderClientId`, when the server names who sent it, must be
    // the client the request went to: request numbers are no secret.
    static void ReceivedPelloquinAnswer(const rdhelper::BCommand& answer, std::optional<uint32_t> senderClientId = {});
    static uint32_t GetLastRequestId();

    static std::size_t PendingCount();
    // Shut-down: every wait ends without a notice.
    static void Clear();
};

// The meeting side's entry: a contact invited into the running meeting or video chat.
class CMeetingPelloquin {
public:
    struct Request {
        // 0: the running session's.
        uint32_t sessionNumber = 0;
        std::wstring meetingIdText;
        uint32_t partnerId = 0;
        std::wstring partnerName;
        uint64_t value = 0;
        bool videoChat = false;
        rdhelper::SupportSessionIdentifier identifier;
        uint32_t partnerAccountId = 0;
        std::function<void(uint32_t code)> resultCallback;
        bool group = false;
        int32_t groupId = -1;
        bool counterInvite = false;
    };
    // The request's ID, 0 when none left.
    static uint32_t InvitePartner(const Request& request);
};

} // namespace rdgui
