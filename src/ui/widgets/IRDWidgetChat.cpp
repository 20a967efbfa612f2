#include "ui/widgets/IRDWidgetChat.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/EventType.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdshared::CConnectParam;

namespace {

constexpr rdshared::eEventType kChatEvents[] = {
    rdshared::EVENT_MEETING_NEW_PARTICIPANT, rdshared::EVENT_MEETING_REMOVED_PARTICIPANT,
    rdshared::EVENT_MEETING_PROPERTY_CHANGE, rdshared::EVENT_MEETING_SETTINGS_CHANGE,
    rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT};

// A participant's state once the service has admitted it.
constexpr uint32_t kStatePresent = 2;

uint32_t ModeOf(const RDWidgetModel::SessionPtr& session)
{
    const auto& param = session ? session->GetConnectParam() : nullptr;
    return param ? param->GetConnectionMode() : 0;
}

} // namespace

IRDWidgetChat::IRDWidgetChat()
    : m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"IRDWidgetChat"); }))
{
}

IRDWidgetChat::~IRDWidgetChat()
{
    if (const auto& hub = Hub())
        for (const auto type : kChatEvents)
            hub->TryUnregisterEvent(type, this);
}

void IRDWidgetChat::Init()
{
    const auto self = std::dynamic_pointer_cast<rdshared::IEventHandler>(GetWeakSelf().lock());
    const auto& hub = Hub();
    if (!self || !hub)
        return;
    for (const auto type : kChatEvents)
        hub->RegisterEvent(type, self);
}

void IRDWidgetChat::OnSessionAdded(const SessionWeak& session)
{
    const auto locked = session.lock();
    if (!locked)
        return;
    if (auto manager = locked->GetParticipantManager()) {
        std::lock_guard lock(m_chatLock);
        m_managers.insert(manager);
    }
    RefreshParticipantList();
}

void IRDWidgetChat::OnSessionRemoved(const SessionWeak& session)
{
    const auto locked = session.lock();
    if (!locked)
        return;
    if (auto manager = locked->GetParticipantManager()) {
        std::lock_guard lock(m_chatLock);
        m_managers.erase(manager);
    }
    RefreshParticipantList();
}

void IRDWidgetChat::OnNewSession(const SessionWeak& session)
{
    if (GetSCBType() != int(CServerClientBaseGUI::kSideIncoming) || IsMeeting())
        return;
    const auto locked = session.lock();
    if (!locked || ModeOf(locked) != CConnectParam::ModeRemoteControl || locked->GetSessionSide() != GetSCBType() ||
        FindSessionByID(locked->GetSessionID()))
        return;
    AddSession(locked, {});
}

std::vector<std::shared_ptr<rdshared::CParticipantManager>> IRDWidgetChat::LiveManagers() const
{
    std::vector<std::shared_ptr<rdshared::CParticipantManager>> live;
    std::lock_guard lock(m_chatLock);
    for (const auto& weak : m_managers)
        if (auto manager = weak.lock())
            live.push_back(std::move(manager));
    return live;
}

std::shared_ptr<rdshared::CParticipantManager> IRDWidgetChat::FindParticipantManagerOf(const ParticipantIdentifier& id) const
{
    for (auto& manager : LiveManagers())
        if (manager->HasParticipant(id))
            return manager;
    return nullptr;
}

std::shared_ptr<rdshared::CParticipantManager> IRDWidgetChat::GetParticipantManager() const
{
    const auto session = GetFirstSession();
    return session ? session->GetParticipantManager() : nullptr;
}

bool IRDWidgetChat::IsMeeting() const
{
    const auto sessions = GetSessions();
    return std::any_of(sessions.begin(), sessions.end(),
                       [](const SessionPtr& session) { return ModeOf(session) == CConnectParam::ModeMeeting; });
}

RDWidgetModel::SessionPtr IRDWidgetChat::FindSessionByID(uint32_t sessionId) const
{
    for (auto& session : GetSessions())
        if (session->GetSessionID() == sessionId)
            return session;
    return nullptr;
}

std::vector<IRDWidgetChat::ChatParticipant> IRDWidgetChat::GetChatParticipantsWithManagers() const
{
    const bool restricted = IsRestrictedToOrganizers();
    std::vector<ChatParticipant> participants;
    for (const auto& manager : LiveManagers()) {
        const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
        for (const ParticipantIdentifier& id : manager->GetParticipantIdentifiers()) {
            if (id == own || id == ParticipantIdentifier())
                continue;
            CParticipant participant = manager->GetParticipant(id);
            if (participant.GetLevel() != kStatePresent || !participant.HasValidId())
                continue;
            if (!restricted || participant.IsOrganizer() || participant.IsPresenter())
                participants.push_back({manager, std::move(participant)});
        }
    }
    return participants;
}

std::vector<CParticipant> IRDWidgetChat::GetChatParticipants() const
{
    std::vector<CParticipant> participants;
    for (auto& entry : GetChatParticipantsWithManagers())
        participants.push_back(std::move(entry.participant));
    return participants;
}

std::wstring IRDWidgetChat::GetParticipantDisplayName(const ParticipantIdentifier& id, uint32_t options) const
{
    if (const auto manager = FindParticipantManagerOf(id))
        return manager->GetParticipantDisplayName(id, options);
    return GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
}

bool IRDWidgetChat::IsRestrictedToOrganizers() const
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return true;
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    if (manager->IsPresenter(own) || manager->IsOrganizer(own))
        return false;
    return !(manager->IsMeetingSwitchSet(kOptionChatWithEveryone) && manager->IsMeetingSwitchSet(kOptionEverybodyVisible));
}

bool IRDWidgetChat::IsChatAllowed() const
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return false;
    if (ModeOf(GetFirstSession()) != CConnectParam::ModeMeeting)
        return true;
    return manager->HasRights(manager->GetMyParticipantIdentifier(), kRightChat, kRightChatBit);
}

std::wstring IRDWidgetChat::BuildMessageHeader(const std::wstring& senderName, const Recipients& recipients) const
{
    std::wstring recipientText;
    if (recipients.GetTag() == KindListed) {
        if (!recipients.IsEmpty() && GetChatParticipants().size() > 1)
            recipientText = GetParticipantDisplayName(recipients.Identifiers().front(), kNameOfRecipient);
    } else if (recipients.GetTag() == KindOrganizers) {
        const auto participants = GetChatParticipants();
        if (std::any_of(participants.begin(), participants.end(), [](const CParticipant& p) { return !p.IsOrganizer(); }))
            recipientText = GetLocalizedWString(L"IDS_CHATMSG_ALL_ORGANIZERS");
    }
    if (recipientText.empty())
        return (boost::wformat(GetLocalizedWString(L"IDS_CHATMSG_SENDERONLY_FORMAT")) % senderName).str();
    return (boost::wformat(GetLocalizedWString(L"IDS_CHATMSG_SENDERRECV_FORMAT")) % senderName % recipientText).str();
}

std::size_t IRDWidgetChat::WireBytes(const std::wstring& text)
{
    std::size_t units = 1;
    for (const wchar_t c : text)
        units += uint32_t(c) > 0xFFFF ? 2 : 1;
    return units * 2;
}

BCommand IRDWidgetChat::BuildToAll(const std::wstring& text)
{
    BCommand command(kCommandType, rdhelper::StreamSelector{kSelectorToAll});
    command.SetParamU32(kParamKind, KindAll);
    command.SetParamString(kParamText, text);
    return command;
}

BCommand IRDWidgetChat::BuildToParticipant(const ParticipantIdentifier& id, int32_t kind, const std::wstring& text)
{
    BCommand command(kCommandType, id);
    command.SetParamBuffer(kParamTarget, id.ToBuffer());
    command.SetParamU32(kParamKind, uint32_t(kind));
    command.SetParamString(kParamText, text);
    return command;
}

bool IRDWidgetChat::MaySend(const Recipients& recipients, const std::wstring& text) const
{
    if (text.empty() || WireBytes(text) > kMaxTextBytes || !IsChatAllowed())
        return false;
    // Nothing selected sends to every partner: in a meeting only for one who may write to all.
    return recipients.GetTag() != KindNone || !IsMeeting() || !IsRestrictedToOrganizers();
}

bool IRDWidgetChat::SendMessageToRecipients(const Recipients& recipients, const std::wstring& text)
{
    if (!MaySend(recipients, text)) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"IRDWidgetChat::SendMessageToRecipients(): message of kind %1% refused") %
                   recipients.GetTag());
        return false;
    }
    const int32_t kind = recipients.GetTag();
    if (kind == KindNone)
        return SendToAll(text);
    bool broadcast = kind == KindAll;
    const auto manager = GetParticipantManager();
    if (IsMeeting() && manager)
        broadcast = kind == KindAll && manager->IsMeetingSwitchSet(kOptionChatWithEveryone);
    if (broadcast)
        return SendToAll(text);
    bool sent = false;
    for (const ParticipantIdentifier& id : recipients.Identifiers())
        sent = SendToParticipant(id, kind, text) || sent;
    return sent;
}

bool IRDWidgetChat::SendToAll(const std::wstring& text) { return SendCommandToPartners(BuildToAll(text)); }

bool IRDWidgetChat::SendToParticipant(const ParticipantIdentifier& id, int32_t kind, const std::wstring& text)
{
    return SendCommandToPartners(BuildToParticipant(id, kind, text));
}

bool IRDWidgetChat::SendCommandToPartners(const BCommand& command)
{
    const auto sessions = MultipleSessionManager::getInstance();
    if (!sessions)
        return false;
    std::vector<std::shared_ptr<rdshared::CPseudoSocket>> sockets;
    const ParticipantIdentifier target = ParticipantIdentifier::FromBuffer(command.GetParam(kParamTarget));
    if (target != ParticipantIdentifier()) {
        sockets.push_back(sessions->FindSocketByParticipant(target));
    } else {
        for (const uint32_t id : GetRDSessionIDs())
            sockets.push_back(sessions->GetSocket(id));
    }
    bool found = false;
    for (const auto& socket : sockets) {
        if (!socket)
            continue;
        found = true;
        socket->SendControl(kControlCode, kControlValue);
        BCommand copy(command);
        socket->Send(copy, kSendClass, 1, {}, 0);
    }
    return found;
}

std::optional<IRDWidgetChat::ChatMessage> IRDWidgetChat::ReadChatCommand(const BCommand& command, const wchar_t** reason)
{
    const auto fail = [reason](const wchar_t* why) {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    if (command.GetType() != kCommandType ||
        command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
        return fail(L"not a chat command");
    // The text's bytes are checked before they are read: the reader's own complaint about a
    // missing terminator names the whole command at every repeat.
    const rdhelper::ByteArrayTuple raw = command.GetParam(kParamText);
    if (raw.length > kMaxTextBytes)
        return fail(L"oversized text");
    if (raw.length < 2)
        return fail(L"no text");
    if (raw.length % 2 != 0 || raw.begin()[raw.length - 1] != 0 || raw.begin()[raw.length - 2] != 0)
        return fail(L"unterminated text");
    ChatMessage message;
    message.text = command.GetParamString(kParamText).value;
    if (message.text.empty())
        return fail(L"no text");
    message.sender = command.GetParticipantId();
    if (command.HasParam(kParamKind)) {
        const auto kind = command.GetParamU32(kParamKind);
        if (kind.length == 0 || kind.value < uint32_t(KindAll) || kind.value > uint32_t(KindListed))
            return fail(L"unknown recipient kind");
        message.kind = int32_t(kind.value);
    }
    if (command.HasParam(kParamTarget)) {
        if (command.GetParam(kParamTarget).length != ParticipantIdentifier::BufferSize)
            return fail(L"unreadable recipient");
        message.target = ParticipantIdentifier::FromBuffer(command.GetParam(kParamTarget));
    }
    return message;
}

const wchar_t* IRDWidgetChat::CheckReceived(const ChatMessage& message,
                                            const std::vector<std::shared_ptr<rdshared::CParticipantManager>>& managers,
                                            bool meeting)
{
    const auto managerOf = [&managers](const ParticipantIdentifier& id) -> std::shared_ptr<rdshared::CParticipantManager> {
        for (const auto& manager : managers)
            if (manager && manager->HasParticipant(id))
                return manager;
        return nullptr;
    };
    if (message.target != ParticipantIdentifier()) {
        if (!managerOf(message.target))
            return L"recipient not a participant";
        // A message for one participant is that participant's alone, whoever else it reached.
        if (std::none_of(managers.begin(), managers.end(), [&](const auto& manager) {
                return manager && manager->GetMyParticipantIdentifier() == message.target;
            }))
            return L"addressed to another participant";
    }
    if (!meeting)
        return nullptr;
    const auto manager = managerOf(message.sender);
    if (!manager)
        return L"sender not a participant";
    if (!manager->HasRights(message.sender, kRightChat, kRightChatBit))
        return L"sender without the chat right";
    return nullptr;
}

void IRDWidgetChat::LogDropped(rdhelper::LogRepeatLimiter& limiter, const wchar_t* reason)
{
    RD_LOG_LIMITED(limiter, reason, rdhelper::LogLevel::Warning,
                   boost::wformat(L"IRDWidgetChat::ReceivedChatMessage(): chat command dropped: %1%") % reason);
}

bool IRDWidgetChat::AcceptsChatCommand(const BCommand& command, const SessionPtr& session,
                                       rdhelper::LogRepeatLimiter& limiter)
{
    const wchar_t* reason = nullptr;
    const auto message = ReadChatCommand(command, &reason);
    if (message && session)
        reason = CheckReceived(*message, {session->GetParticipantManager()},
                               ModeOf(session) == CConnectParam::ModeMeeting);
    else if (message)
        reason = L"no session";
    if (reason)
        LogDropped(limiter, reason);
    return reason == nullptr;
}

void IRDWidgetChat::ReceivedChatMessage(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    const wchar_t* reason = nullptr;
    const auto message = ReadChatCommand(*command, &reason);
    if (!message)
        return LogDropped(*m_logLimiter, reason);
    if (const wchar_t* refused = CheckReceived(*message, LiveManagers(), IsMeeting()))
        return LogDropped(*m_logLimiter, refused);
    const std::wstring senderName = GetParticipantDisplayName(message->sender, kNameOfSender);
    Recipients recipients(message->kind);
    recipients.Add(message->target);
    PrintMessage(message->text, BuildMessageHeader(senderName, recipients), kColourReceived);
}

void IRDWidgetChat::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    // The meeting's own events name the session as a signed value, the session managers' as an
    // unsigned one.
    if (!properties || !FindSessionByID(rdshared::EventSessionId(*properties)))
        return;
    switch (type) {
    case rdshared::EVENT_MEETING_NEW_PARTICIPANT:
    case rdshared::EVENT_MEETING_REMOVED_PARTICIPANT:
    case rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT:
    case rdshared::EVENT_MEETING_PROPERTY_CHANGE:
        RefreshParticipantList();
        return;
    case rdshared::EVENT_MEETING_SETTINGS_CHANGE: {
        const uint32_t option = properties->GetUInt(rdshared::EventParam::MeetingSetting);
        if (option != kOptionChatWithEveryone && option != kOptionEverybodyVisible)
            return;
        const auto manager = GetParticipantManager();
        if (manager && option == kOptionEverybodyVisible && manager->AmIOrganizer() &&
            !manager->IsMeetingSwitchSet(kOptionEverybodyVisible))
            manager->SetMeetingSwitch(kOptionChatWithEveryone, false);
        RefreshParticipantList();
        return;
    }
    default:
        return;
    }
}

} // namespace rdgui
