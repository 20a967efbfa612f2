// The chat widget's model (widget type 1): whom the participants of the attached sessions may write
// to, the chat commands (class 4, type 6) it builds and delivers, the reading and checking of
// received ones, message headers, and the meeting events that change who may chat with whom. The
// chat widget derives from it and supplies the recipient list, the selection and the printing.
#pragma once

#include "core/CParticipant.h"
#include "gui/widgets/RDWidgetModel.h"
#include "session/CEventHub.h"
#include "session/ParticipantIdentifierList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {
class CParticipantManager;
}

namespace rdgui {

class IRDWidgetChat : public RDWidgetModel, public rdshared::IEventHandler {
public:
    using ParticipantIdentifier = rdhelper::ParticipantIdentifier;
    using Recipients = rdclientbase::ParticipantIdentifierList;

    static constexpr uint32_t kWidgetType = 1;
    static constexpr uint8_t kCommandType = 6;
    static constexpr uint8_t kParamText = 0;
    static constexpr uint8_t kParamKind = 1;
    static constexpr uint8_t kParamTarget = 3;
    // Values of the stream selector (245): to every partner, to the participant in 247.
    static constexpr uint32_t kSelectorToAll = 6;
    static constexpr uint32_t kSelectorToOne = 1;
    // Recipient kinds: the tag of a recipient list.
    enum Kind : int32_t { KindNone = 0, KindAll = 1, KindOrganizers = 2, KindListed = 3 };
    // Header colours (RGB): messages the user sent, received ones.
    static constexpr uint32_t kColourSent = 0x00B357;
    static constexpr uint32_t kColourReceived = 0xDF6900;
    // Display-name options: recipients and list rows, senders.
    static constexpr uint32_t kNameOfRecipient = 60;
    static constexpr uint32_t kNameOfSender = 44;
    // Sent on the pseudo socket before each chat command.
    static constexpr uint32_t kControlCode = 40;
    static constexpr uint64_t kControlValue = 1;
    static constexpr uint32_t kSendClass = 136;
    // The right to chat in a meeting: right type 5, bit 2.
    static constexpr uint32_t kRightChat = 5;
    static constexpr uint32_t kRightChatBit = 2;
    // Meeting options: participants may chat with everyone; everybody sees everybody.
    static constexpr uint32_t kOptionChatWithEveryone = 1;
    static constexpr uint32_t kOptionEverybodyVisible = 3;
    // A chat text on the wire (UTF-16 with its terminator) holds at most this many bytes.
    static constexpr std::size_t kMaxTextBytes = 64 * 1024;

    // What a chat command says, once read.
    struct ChatMessage {
        ParticipantIdentifier sender;
        int32_t kind = KindAll;
        ParticipantIdentifier target;
        std::wstring text;
    };

    IRDWidgetChat();
    ~IRDWidgetChat() override;

    uint32_t GetWidgetType() const override { return kWidgetType; }
    void Init() override;
    void OnSessionAdded(const SessionWeak& session) override;
    void OnSessionRemoved(const SessionWeak& session) override;
    // A session the widget manager made: an incoming remote-control session joins a widget of the
    // incoming side that serves no meeting.
    void OnNewSession(const SessionWeak& session) override;

    virtual void RefreshParticipantList() = 0;
    // True when a row of that participant was selected at once.
    virtual bool SelectParticipant(const ParticipantIdentifier& id) = 0;
    virtual void PrintMessage(const std::wstring& text, const std::wstring& header, uint32_t colour) = 0;

    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    // A partner's chat command, on the session's thread: checked, then printed; a command that
    // fails a check is dropped with one line.
    void ReceivedChatMessage(const std::shared_ptr<rdhelper::BCommand>& command);
    // Empty with the reason set when the command cannot be a chat message.
    static std::optional<ChatMessage> ReadChatCommand(const rdhelper::BCommand& command, const wchar_t** reason);
    // Whether the session shows the partner's chat command: read and checked as the widget checks
    // it, so that a command the widget would drop makes no widget appear. A refused command is
    // logged through the limiter.
    static bool AcceptsChatCommand(const rdhelper::BCommand& command, const SessionPtr& session,
                                   rdhelper::LogRepeatLimiter& limiter);
    static rdhelper::BCommand BuildToAll(const std::wstring& text);
    static rdhelper::BCommand BuildToParticipant(const ParticipantIdentifier& id, int32_t kind,
                                                 const std::wstring& text);
    // The bytes the text takes on the wire, its terminator included.
    static std::size_t WireBytes(const std::wstring& text);

    // Sends the text to the recipients; false when the own participant may not chat (a meeting's
    // organizer withdrew the right, or only organizers may be written to and the list would reach
    // everyone), the text is empty or too long, or no partner was reached.
    bool SendMessageToRecipients(const Recipients& recipients, const std::wstring& text);
    // Whether the own participant may send chat at all, and this text to these recipients.
    bool MaySend(const Recipients& recipients, const std::wstring& text) const;

    std::wstring BuildMessageHeader(const std::wstring& senderName, const Recipients& recipients) const;
    std::vector<rdhelper::CParticipant> GetChatParticipants() const;
    // The same, each with the participant manager that holds it.
    struct ChatParticipant {
        std::shared_ptr<rdshared::CParticipantManager> manager;
        rdhelper::CParticipant participant;
    };
    std::vector<ChatParticipant> GetChatParticipantsWithManagers() const;
    std::wstring GetParticipantDisplayName(const ParticipantIdentifier& id, uint32_t options) const;
    bool IsRestrictedToOrganizers() const;
    // False without a participant manager; outside meetings true; in a meeting the own right.
    bool IsChatAllowed() const;
    bool IsMeeting() const;
    SessionPtr FindSessionByID(uint32_t sessionId) const;
    std::shared_ptr<rdshared::CParticipantManager> GetParticipantManager() const;

protected:
    // To every partner (245 = 6), and to one participant with the list's kind (245 = 1).
    bool SendToAll(const std::wstring& text);
    bool SendToParticipant(const ParticipantIdentifier& id, int32_t kind, const std::wstring& text);
    // To the session that holds the participant of parameter 3, else to every session of the
    // widget; true when a socket was found.
    bool SendCommandToPartners(const rdhelper::BCommand& command);

private:
    using ManagerSet = std::set<std::weak_ptr<rdshared::CParticipantManager>,
                                std::owner_less<std::weak_ptr<rdshared::CParticipantManager>>>;

    std::vector<std::shared_ptr<rdshared::CParticipantManager>> LiveManagers() const;
    std::shared_ptr<rdshared::CParticipantManager> FindParticipantManagerOf(const ParticipantIdentifier& id) const;
    // Why a read command is not shown, for a widget of these managers; null when it is shown.
    static const wchar_t* CheckReceived(const ChatMessage& message,
                                        const std::vector<std::shared_ptr<rdshared::CParticipantManager>>& managers,
                                        bool meeting);
    static void LogDropped(rdhelper::LogRepeatLimiter& limiter, const wchar_t* reason);

    mutable std::mutex m_chatLock; // guards the participant-manager set
    ManagerSet m_managers;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
};

} // namespace rdgui
