/*
 * Keeps the whiteboard model in step with its sessions: an added session decides whether control
 * commands may go out, and rights events switch the generator, the overlay choice and a newcomer's
 * activation. The generator and the monitor geometry sit behind locks and the flags are atomic,
 * while the overlay choice is handed to the main thread. CreateSessionGenerator shares one
 * generator between the model and the controlling session, where SessionGenerator finds it again.
 * Widget state and tool reset both leave through SendControlCommand, once for each other
 * participant.
 */
#include "ui/sessionwidgets/IRDWidgetWhiteboard.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/client/CClient.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/EventType.h"
#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

using rdhelper::ParticipantIdentifier;

IRDWidgetWhiteboard::IRDWidgetWhiteboard()
{
    // tool, thickness, font, font size, primary and secondary colour, no-fill choice
    m_toolProperties = {
        {0, {-1, -1, -1, -1, -1, -1, false}}, {1, {1, 1, -1, -1, 5, -1, false}}, {2, {2, 3, -1, -1, 6, -1, false}},
        {3, {3, 4, -1, -1, -1, -1, false}},   {4, {4, 0, -1, -1, 7, 0, true}},    {5, {5, 0, -1, -1, 4, 0, true}},
        {6, {6, -1, 0, 1, 7, -1, false}},     {7, {7, -1, 3, 1, 7, -1, false}},
    };
}

IRDWidgetWhiteboard::~IRDWidgetWhiteboard() = default;

void IRDWidgetWhiteboard::OnSessionAdded(const SessionWeak& session)
{
    const auto locked = session.lock();
    if (!locked)
        return;
    const auto& param = locked->GetConnectParam();
    // Each added session sets this anew, and one without connection parameters counts as no remote
    // control, which silences SendWidgetState and SendToolReset.
    m_whiteboardRemoteControl.store(param && param->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl);
}

void IRDWidgetWhiteboard::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (!properties)
        return;
    const uint64_t id = uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID));
    // The event packs both halves of the identifier into one number: 0x0000000500000002 gives
    // client 5 and session 2.
    const ParticipantIdentifier participant = ParticipantIdentifier::FromClientAndSession(int32_t(id >> 32), uint32_t(id));
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (type == rdshared::EVENT_MEETING_NEW_PARTICIPANT) {
        if (!manager)
            return;
        // A newcomer's activation follows the drawing grant as it stands at this moment; without
        // the grant the right is taken away explicitly.
        if (m_drawingGranted.load())
            manager->AddParticipantRights(participant, kStreamActivated, kRightUse);
        else
            manager->RemoveParticipantRights(participant, kStreamActivated, kRightUse);
        return;
    }
    // Only this client's own participants: the own client ID is the high word of the own
    // participant's identifier.
    if (!manager || participant.GetHigh() != manager->GetMyParticipantIdentifier().GetHigh())
        return;
    const uint32_t stream = properties->GetUInt(rdshared::EventParam::StreamType);
    // The rights are a bit mask: 3 contains the bit of value 2 and grants, 1 does not and
    // withdraws.
    const bool granted = (properties->GetUInt(rdshared::EventParam::StreamRights) & kRightUse) != 0;
    if (stream == kStreamDraw) {
        if (const auto generator = GetGenerator())
            generator->SetDrawingEnabled(granted);
    } else if (stream == kStreamCreateOverlay) {
        // The strong pointer in the task keeps the widget alive until SetDrawLocally has run on
        // the main thread, where the draw-locally choice belongs.
        const auto self = std::dynamic_pointer_cast<IRDWidgetWhiteboard>(GetWeakSelf().lock());
        if (self)
            CMainThreadCall::RunOrPost([self, granted] { self->SetDrawLocally(granted); });
    }
}

std::shared_ptr<CRenderCommandGenerator> IRDWidgetWhiteboard::GetGenerator() const
{
    // Handing out a copy of the pointer lets a caller go on using its generator after SetGenerator
    // has put another in place.
    std::lock_guard lock(m_generatorLock);
    return m_generator;
}

void IRDWidgetWhiteboard::SetGenerator(std::shared_ptr<CRenderCommandGenerator> generator)
{
    std::lock_guard lock(m_generatorLock);
    m_generator = std::move(generator);
}

ToolProperties* IRDWidgetWhiteboard::GetToolProperties(int32_t tool)
{
    const auto found = m_toolProperties.find(tool);
    return found == m_toolProperties.end() ? nullptr : &found->second;
}

CRect IRDWidgetWhiteboard::GetMonitorRect() const
{
    // Returned by value under the lock, so a reader cannot meet a half-written rectangle; the
    // offset is locked separately, so the two are not one snapshot.
    std::lock_guard lock(m_geometryLock);
    return m_monitorRect;
}

void IRDWidgetWhiteboard::SetMonitorRect(const CRect& rect)
{
    std::lock_guard lock(m_geometryLock);
    m_monitorRect = rect;
}

CPoint IRDWidgetWhiteboard::GetMonitorOffset() const
{
    std::lock_guard lock(m_geometryLock);
    return m_monitorOffset;
}

void IRDWidgetWhiteboard::SetMonitorOffset(const CPoint& offset)
{
    std::lock_guard lock(m_geometryLock);
    m_monitorOffset = offset;
}

void IRDWidgetWhiteboard::CreateSessionGenerator()
{
    // The cast gives null both for no session and for one that is not a CClient; a generator set
    // earlier then stays.
    const auto client = std::dynamic_pointer_cast<CClient>(GetFirstSession());
    if (!client) {
        RD_LOG(rdhelper::LogLevel::Error, L"IRDWidgetWhiteboard: RenderCommandGenerator not set");
        return;
    }
    auto generator = std::make_shared<CRenderCommandGenerator>(client);
    SetGenerator(generator);
    client->SetSharedWhiteboard(std::move(generator));
}

std::shared_ptr<CRenderCommandGenerator> IRDWidgetWhiteboard::SessionGenerator(const CClient& session)
{
    // Only CreateSessionGenerator stores the session's whiteboard object.
    return std::static_pointer_cast<CRenderCommandGenerator>(session.GetSharedWhiteboard());
}

void IRDWidgetWhiteboard::SendWidgetState(uint32_t state)
{
    if (m_whiteboardRemoteControl.load())
        SendControlCommand(kParamWidgetState, state, false);
}

void IRDWidgetWhiteboard::SendToolReset(int32_t tool)
{
    if (tool == Whiteboard::Cursor && m_whiteboardRemoteControl.load())
        SendControlCommand(kParamToolReset, 1, true);
}

void IRDWidgetWhiteboard::SendControlCommand(uint8_t param, uint32_t value, bool oneByte)
{
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    const auto& socket = session ? session->GetSocket() : nullptr;
    if (!manager || !socket)
        return;
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    for (const ParticipantIdentifier& participant : manager->GetParticipantIdentifiers()) {
        if (participant == own)
            continue;
        // The recipient is part of the command, so each participant needs one of its own.
        rdhelper::BCommand command(IWhiteboardCommand::kCommandType, participant);
        if (oneByte)
            command.SetParamU8(param, uint8_t(value));
        else
            command.SetParamU32(param, value);
        socket->Send(command, CRenderCommandGenerator::kSendClass, 1, {}, 0);
    }
}

} // namespace rdgui
