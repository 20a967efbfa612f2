// Builds the legacy chat commands a chat window sends (messages, invitations, join and leave
// notices, member lists), addresses them to the chat's other members and hands them to the account
// command sender; each operation reports its outcome once through the window's result wrapper.
#pragma once

#include "gui/buddy/CallbackWrapper.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace boost::posix_time {
class ptime;
}
namespace rdhelper {
class BCommand;
}
namespace rdguibackend::Detail {
class ISender;
}

namespace ChatLogic {

enum class LegacyChatCommandKind : uint32_t;

struct LegacyBuddyListAccessFuncs;
struct OwnAccountInfo;

// (account ID, Halvorn ID) of one participant; one of the two is usually 0.
using Partner = std::pair<uint32_t, uint32_t>;
using ResultWrapperPtr = std::shared_ptr<rdchat::ResultCallbackWrapper>;

class ISendLegacyChatCommandsGui {
public:
    virtual ~ISendLegacyChatCommandsGui() = default;
    virtual void StartChat(const ResultWrapperPtr& wrapper, const Partner& partner, const std::wstring& text,
                           uint32_t chatId) = 0;
    virtual void SendUpgradeNotification(const ResultWrapperPtr& wrapper, const Partner& partner) = 0;
    // `time` is the message's UTC time.
    virtual void SendChatMessage(const ResultWrapperPtr& wrapper, uint32_t chatId, const std::wstring& text,
                                 const boost::posix_time::ptime& time) = 0;
    virtual void InvitePartner(const ResultWrapperPtr& wrapper, const Partner& partner, uint32_t chatId,
                               const std::wstring& text) = 0;
    virtual void JoinChat(const ResultWrapperPtr& wrapper, uint32_t chatId) = 0;
    virtual void LeaveChat(const ResultWrapperPtr& wrapper, uint32_t chatId) = 0;
    virtual void SendFullChatList(const ResultWrapperPtr& wrapper, uint32_t chatId) = 0;
};

class SendLegacyChatCommands : public ISendLegacyChatCommandsGui,
                               public std::enable_shared_from_this<SendLegacyChatCommands> {
public:
    // The value reported to the service for every message started or sent.
    static constexpr uint32_t kChatActivityValueId = 24;
    // Longer texts (UTF-16 bytes, without the terminator) are not sent: receivers drop them.
    static constexpr uint32_t kMaxTextBytes = 64 * 1024;

    static std::shared_ptr<SendLegacyChatCommands> Create(std::weak_ptr<LegacyBuddyListAccessFuncs> access,
                                                          std::shared_ptr<rdguibackend::Detail::ISender> sender);
    SendLegacyChatCommands(std::weak_ptr<LegacyBuddyListAccessFuncs> access,
                           std::shared_ptr<rdguibackend::Detail::ISender> sender);
    ~SendLegacyChatCommands() override;
    SendLegacyChatCommands(const SendLegacyChatCommands&) = delete;
    SendLegacyChatCommands& operator=(const SendLegacyChatCommands&) = delete;

    void StartChat(const ResultWrapperPtr& wrapper, const Partner& partner, const std::wstring& text,
                   uint32_t chatId) override;
    void SendUpgradeNotification(const ResultWrapperPtr& wrapper, const Partner& partner) override;
    void SendChatMessage(const ResultWrapperPtr& wrapper, uint32_t chatId, const std::wstring& text,
                         const boost::posix_time::ptime& time) override;
    void InvitePartner(const ResultWrapperPtr& wrapper, const Partner& partner, uint32_t chatId,
                       const std::wstring& text) override;
    void JoinChat(const ResultWrapperPtr& wrapper, uint32_t chatId) override;
    void LeaveChat(const ResultWrapperPtr& wrapper, uint32_t chatId) override;
    void SendFullChatList(const ResultWrapperPtr& wrapper, uint32_t chatId) override;

    // Hands the built command to the sender; its answer reports 0, no delivery or no answer 1.
    // A command the sender refuses reports 1 as well.
    void SendLegacyChatCommand(const ResultWrapperPtr& wrapper, rdhelper::BCommand& command);

private:
    bool GetOwnAccount(OwnAccountInfo& own) const;
    // A notice of this user's to the chat's other members (a member list carries the members).
    void SendToMembers(const ResultWrapperPtr& wrapper, uint32_t chatId, LegacyChatCommandKind kind);
    static void SetRoutingMode(rdhelper::BCommand& command);
    static void AddPartnerIds(rdhelper::BCommand& command, const Partner& partner);
    static void AddTimeText(rdhelper::BCommand& command, const boost::posix_time::ptime& time);
    void AddSenderInfo(rdhelper::BCommand& command, uint32_t chatId) const;
    // False, with a line, when no other member remains: such a
    // command would reach nobody, so it is not sent.
    static bool AddChatRecipients(rdhelper::BCommand& command, uint32_t chatId);
    static void ReportActivity();
    // False, with a line, when the command's text is longer than receivers take.
    static bool TextFits(const rdhelper::BCommand& command, const wchar_t* name);

    std::weak_ptr<LegacyBuddyListAccessFuncs> legacyBuddyListAccessFuncs;
    std::shared_ptr<rdguibackend::Detail::ISender> m_sender;
};

} // namespace ChatLogic
