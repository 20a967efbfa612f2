/*
 * Drives the whiteboard of a session: tool choices and widget states are turned into participants'
 * rights, overlay visibility and the generator's drawing switch. SetDrawLocally chooses between
 * rendering to this computer's overlay and the session's generator, and SetWidgetState limits a
 * requested state by the rights held. Received commands are queued under m_pendingLock by
 * OnWhiteboardCommand and taken in batches on the main thread, where HandleReceivedCommand checks
 * the sender before it draws, changes the state or resets the tool. Init needs the view's shared
 * self, so it has to follow construction.
 */
#include "ui/sessionwidgets/CRDWidgetWhiteboard.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/EventType.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/CommandRenderer.h"
#include "ui/sessionwidgets/WhiteboardWidgetMediator.h"

#include <boost/format.hpp>

#include <cstdlib>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace {

// The overlay's renderer, keeping the mediator it draws through alive while it is held.
class MediatorRenderer : public ICommandRenderer {
public:
    MediatorRenderer(std::shared_ptr<RDWidgetMediator> owner, IWhiteboardMediator* mediator)
        : m_owner(std::move(owner)), m_renderer(mediator)
    {
    }
    void Render(const std::shared_ptr<const IWhiteboardCommand>& command) override { m_renderer.Render(command); }
    void OnTextStarted() override { m_renderer.OnTextStarted(); }

private:
    // Declared before m_renderer, which uses the mediator through a plain pointer: members are
    // destroyed in reverse order, so the owner outlives the renderer.
    const std::shared_ptr<RDWidgetMediator> m_owner;
    CommandRenderer m_renderer;
};

constexpr rdshared::eEventType kWhiteboardEvents[] = {rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT,
                                            rdshared::EVENT_MEETING_NEW_PARTICIPANT};

} // namespace

CRDWidgetWhiteboard::CRDWidgetWhiteboard(const std::shared_ptr<IControl>& control, const CRect& monitorRect,
                                         const CPoint& monitorOffset, bool collapsed)
    : RDWidgetViewBridge(control, 0, collapsed), m_refusals([] { return std::wstring(L"CRDWidgetWhiteboard"); })
{
    SetMonitorRect(monitorRect);
    SetMonitorOffset(monitorOffset);
    // The view has no self yet: this stores the state and runs nothing.
    RDWidgetViewBridge::SetWidgetState(StateOff);
}

CRDWidgetWhiteboard::~CRDWidgetWhiteboard() = default;

// Null while the view has no self, as during construction; callers have to test the result.
std::shared_ptr<CRDWidgetWhiteboard> CRDWidgetWhiteboard::LockSelf() const
{
    return std::dynamic_pointer_cast<CRDWidgetWhiteboard>(LockViewSelf());
}

// The posted call holds the widget strongly, so it lives until the call has run. Without a self
// the call is dropped.
void CRDWidgetWhiteboard::PostToSelf(std::function<void(CRDWidgetWhiteboard&)> call) const
{
    if (const auto self = LockSelf())
        CMainThreadCall::Post([self, call = std::move(call)] { call(*self); });
}

// Null when there is no mediator or it lacks the whiteboard interface. The pointer owns nothing;
// whoever stores it has to hold GetMediator() as well, as MediatorRenderer does.
IWhiteboardWidgetMediator* CRDWidgetWhiteboard::WhiteboardMediator() const
{
    return dynamic_cast<IWhiteboardWidgetMediator*>(GetMediator().get());
}

void CRDWidgetWhiteboard::Init()
{
    const auto self = std::dynamic_pointer_cast<rdshared::IEventHandler>(LockSelf());
    const auto hub = rdshared::CEventHub::GetInstance();
    if (!self || !hub)
        return;
    for (const auto type : kWhiteboardEvents)
        hub->RegisterEvent(type, self);
}

void CRDWidgetWhiteboard::OnAllSessionsRemoved(bool)
{
    if (const auto hub = rdshared::CEventHub::GetInstance())
        for (const auto type : kWhiteboardEvents)
            hub->TryUnregisterEvent(type, this);
}

bool CRDWidgetWhiteboard::IsIncomingMeetingRunning() const
{
    const auto sessions = SessionManagerServer::FindInstance();
    if (!sessions)
        return false;
    for (const auto& session : sessions->GetSessions()) {
        const auto& param = session ? session->GetConnectParam() : nullptr;
        if (param && param->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting)
            return true;
    }
    return false;
}

// A change to side 1 asks for local drawing and to side 2 for drawing through the session; other
// values, and a change while an incoming meeting runs, go to the base alone. The switch is posted,
// so it has not happened yet when this returns.
int CRDWidgetWhiteboard::SetSCBType(int side)
{
    if (side != GetSCBType() && !IsIncomingMeetingRunning() && (side == 1 || side == 2))
        PostToSelf([local = side == 1](CRDWidgetWhiteboard& self) { self.SetDrawLocally(local); });
    return RDWidgetModel::SetSCBType(side);
}

void CRDWidgetWhiteboard::SetDrawLocally(bool local)
{
    // Empty until a first choice is stored, so the first call goes through for either value.
    const auto current = GetDrawLocally();
    if (current && *current == local)
        return;
    IWhiteboardWidgetMediator* const mediator = WhiteboardMediator();
    if (local) {
        // Without a mediator both the renderer and the generator become null, yet the choice is
        // stored as local.
        m_localRenderer = mediator ? std::make_shared<MediatorRenderer>(GetMediator(), mediator) : nullptr;
        SetGenerator(m_localRenderer ? std::make_shared<CRenderCommandGenerator>(m_localRenderer) : nullptr);
        StoreDrawLocally(true);
        // Local drawing brings a widget without an overlay to StateOn; a widget that is off stays
        // off.
        if (GetWidgetState() == StateNoOverlay)
            SetWidgetState(StateOn);
        return;
    }
    CreateSessionGenerator();
    m_localRenderer.reset();
    if (mediator)
        mediator->SetWhiteboardOverlayVisible(false);
    StoreDrawLocally(false);
    // In remote control the widget stays usable without a local overlay, otherwise it falls back
    // to StateNoOverlay.
    SetWidgetState(IsWhiteboardRemoteControl() ? StateOn : StateNoOverlay);
}

void CRDWidgetWhiteboard::InitializeOnFirstShow()
{
    IWhiteboardWidgetMediator* const mediator = WhiteboardMediator();
    const auto current = GetDrawLocally();
    // A stored choice equals the current one, so SetDrawLocally returns at once. Without one,
    // drawing is local exactly when the mediator may create an overlay.
    SetDrawLocally(current ? *current : mediator && mediator->HasRightToCreateOverlay());
    SetTool(Whiteboard::Cursor);
    if (mediator) {
        mediator->SetWhiteboardOverlayVisible(false);
        mediator->UpdateState();
    }
    RDWidgetViewBridge::InitializeOnFirstShow();
}

// Outside remote control, a widget whose mediator may not create an overlay gets StateNoOverlay
// whatever was asked for: a request for StateOn ends there too.
void CRDWidgetWhiteboard::SetWidgetState(int state)
{
    IWhiteboardWidgetMediator* const mediator = WhiteboardMediator();
    const bool mayHaveState = (mediator && mediator->HasRightToCreateOverlay()) || IsWhiteboardRemoteControl();
    RDWidgetViewBridge::SetWidgetState(mayHaveState ? state : StateNoOverlay);
}

void CRDWidgetWhiteboard::OnWidgetStateChanged()
{
    const int state = GetWidgetState();
    if (state == StateOn && !IsInitialised())
        ToggleWidgetState();
    IWhiteboardWidgetMediator* const mediator = WhiteboardMediator();
    const bool overlay = mediator && mediator->HasRightToCreateOverlay();
    const bool draw = mediator && mediator->HasRightToDraw();
    // StateOn grants drawing, and so does StateNoOverlay where no overlay may be created here.
    // StateOff refuses it, as does StateNoOverlay when the overlay right exists.
    const bool granted = state == StateOn || (state == StateNoOverlay && !overlay);
    SetDrawingGranted(granted);

    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    // A state received from the partner may take rights away but does not hand them out: with
    // granted true and the flag set, the loop is skipped.
    if (manager && !(granted && m_applyingReceivedState)) {
        const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
        for (const ParticipantIdentifier& participant : manager->GetParticipantIdentifiers()) {
            // The own rights are left alone; this loop changes those of the other participants.
            if (participant == own)
                continue;
            if (granted)
                manager->AddParticipantRights(participant, kStreamActivated, kRightUse);
            else
                manager->RemoveParticipantRights(participant, kStreamActivated, kRightUse);
        }
    }
    // An existing generator is kept, so a local one set by SetDrawLocally is not replaced.
    if (granted && !GetGenerator() && !overlay)
        CreateSessionGenerator();
    // The mediator needs no test of its own here, since overlay is true only with one.
    if (m_localRenderer && overlay)
        mediator->SetWhiteboardOverlayVisible(granted);
    if (const auto generator = GetGenerator(); generator && draw)
        generator->SetDrawingEnabled(granted);
    if (mediator)
        mediator->UpdateState();
}

void CRDWidgetWhiteboard::HideWidget(bool rememberState)
{
    RDWidgetViewBridge::HideWidget(rememberState);
    // StateOn is turned off along with hiding, so the rights granted for it are withdrawn by
    // OnWidgetStateChanged; StateNoOverlay is left as it is.
    if (rememberState && GetWidgetState() == StateOn)
        SetWidgetState(StateOff);
}

void CRDWidgetWhiteboard::UnhideWidget(bool restoreState)
{
    RDWidgetViewBridge::UnhideWidget(restoreState);
    if (restoreState && IsWhiteboardRemoteControl()) {
        // Goes through StateOff and then repeats the first-show steps, so that tool, overlay and
        // view start from the cursor again.
        SetWidgetState(StateOff);
        InitializeOnFirstShow();
    }
}

void CRDWidgetWhiteboard::OnWidgetMenuItem(uint32_t identifier)
{
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CRDWidgetWhiteboard::OnWidgetMenuItem(): Unknown cmdID %1%") % identifier);
}

void CRDWidgetWhiteboard::ShowWhiteboardMessage(const wchar_t* key)
{
    ShowMessageBox(GetLocalizedWString(key), GetLocalizedWString(L"IDS_RONDELMARK_TITLE"));
}

void CRDWidgetWhiteboard::SetTool(Whiteboard::Tool tool)
{
    IWhiteboardWidgetMediator* const mediator = WhiteboardMediator();
    // During a video chat even the cursor is refused, and the current tool stays. UpdateState lets
    // the view drop the selection it may already show.
    if (mediator && mediator->IsVideoChat()) {
        mediator->UpdateState();
        ShowWhiteboardMessage(L"IDS_WHITEBOARD_DISABLED_VIDEOCHAT");
        return;
    }
    bool save = false;
    // The cursor skips the checks below, so a reset to it works without any right and does not
    // switch the widget on.
    if (tool != Whiteboard::Cursor) {
        // In remote control the right to draw is enough. Elsewhere a tool needs the right to
        // create an overlay, or the right to draw while the whiteboard is activated.
        const bool draw = mediator && mediator->HasRightToDraw();
        if (IsWhiteboardRemoteControl() && draw) {
            SetWidgetState(StateOn);
            // Sends the state actually reached, which SetWidgetState may have limited, rather than
            // the one asked for.
            SendWidgetState(uint32_t(GetWidgetState()));
            mediator->UpdateState();
        } else if (!(mediator && mediator->HasRightToCreateOverlay()) &&
                   (!draw || !mediator->IsWhiteboardActivated())) {
            if (mediator)
                mediator->UpdateState();
            ShowWhiteboardMessage(L"IDS_WHITEBOARD_DRAWING_NOT_POSSIBLE");
            return;
        }
        if (GetWidgetState() != StateOn)
            SetWidgetState(StateOn);
        if (tool == Whiteboard::Save) {
            // Saving is an action, not a lasting tool: it goes on as a switch to the cursor, and
            // the overlay is saved at the end, once that switch is complete.
            save = true;
            tool = Whiteboard::Cursor;
        } else if (tool == Whiteboard::Clear) {
            // Clearing returns before SetCurrentTool, so the user keeps the tool in hand.
            if (mediator)
                mediator->ClearOverlay();
            return;
        }
    }
    // Read before the tool changes. The event is raised when drawing starts or stops, not on a
    // change from one drawing tool to another.
    const bool wasDrawing = IsDrawingTool();
    SetCurrentTool(tool);
    if (IsDrawingTool() != wasDrawing)
        if (const auto hub = rdshared::CEventHub::GetInstance())
            hub->RaiseEvent(rdshared::EVENT_WHITEBOARD_MODE_CHANGED, nullptr);
    if (const auto generator = GetGenerator())
        generator->SetTool(tool, GetToolProperties(tool));
    // The view follows a change it did not make, such as the partner's reset to the cursor.
    if (IsDrawingTool() != wasDrawing && mediator)
        mediator->UpdateState();
    if (save && mediator)
        mediator->SaveOverlay();
}

void CRDWidgetWhiteboard::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    IRDWidgetWhiteboard::HandleEvent(type, properties);
    if (type != rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT || !properties ||
        properties->GetUInt(rdshared::EventParam::StreamType) != kStreamActivated)
        return;
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    // Goes on when the event concerns the own participant and the right is now missing; a change
    // that leaves the right in place keeps the tool.
    if (uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID)) != own.ToUInt64() ||
        manager->HasRights(own, kStreamActivated, kRightUse))
        return;
    if (const auto self = LockSelf())
        CMainThreadCall::RunOrPost([self] { self->SetTool(Whiteboard::Cursor); });
}

void CRDWidgetWhiteboard::OnScreenshotReceived(const std::shared_ptr<BCommand>& command)
{
    PostToSelf([command](CRDWidgetWhiteboard& self) {
        if (IWhiteboardWidgetMediator* const mediator = self.WhiteboardMediator()) {
            mediator->SaveScreenshot(command);
            mediator->UpdateState();
        }
    });
}

void CRDWidgetWhiteboard::OnWhiteboardCommand(const std::shared_ptr<BCommand>& command)
{
    const auto self = command ? LockSelf() : nullptr;
    if (!self)
        return;
    // Measured before the lock is taken, so that the queue is not held up by a large command.
    const uint64_t bytes = command->GetSerializedSize64();
    {
        std::lock_guard lock(m_pendingLock);
        // Two limits apply, on count and on total bytes; a command bigger than the byte limit is
        // dropped even from an empty queue.
        if (m_pending.size() >= kMaxPendingCommands || m_pendingBytes + bytes > kMaxPendingCommandBytes) {
            RD_LOG_LIMITED(m_refusals, L"command dropped", rdhelper::LogLevel::Warning,
                           L"CRDWidgetWhiteboard::OnWhiteboardCommand: too many commands wait to be handled, one dropped");
            return;
        }
        m_pending.push_back(command);
        m_pendingBytes += bytes;
        // The call already posted will take this command too.
        if (m_pendingPosted)
            return;
        m_pendingPosted = true;
    }
    if (!CMainThreadCall::Post([self] { self->HandlePendingCommands(); })) {
        // No main thread to handle them: dropped, as a post would have been.
        std::lock_guard lock(m_pendingLock);
        // The flag has to go back together with the queue: left true, it would keep later commands
        // from ever posting a call.
        m_pending.clear();
        m_pendingBytes = 0;
        m_pendingPosted = false;
    }
}

void CRDWidgetWhiteboard::HandlePendingCommands()
{
    std::deque<std::shared_ptr<BCommand>> taken;
    {
        std::lock_guard lock(m_pendingLock);
        // Swapped out so that the commands run without the lock. Commands arriving meanwhile fill
        // a new batch and, with the flag cleared, post their own call.
        taken.swap(m_pending);
        m_pendingBytes = 0;
        m_pendingPosted = false;
    }
    for (const auto& command : taken)
        HandleReceivedCommand(command);
}

// An empty identifier stands for no partner: without a session or outside remote control.
ParticipantIdentifier CRDWidgetWhiteboard::RemoteControlPartner() const
{
    const auto session = GetFirstSession();
    return session && IsWhiteboardRemoteControl() ? session->GetSessionPartner() : ParticipantIdentifier();
}

bool CRDWidgetWhiteboard::MayDraw(const ParticipantIdentifier& sender) const
{
    // Tested first because RemoteControlPartner may return the same empty identifier; the two
    // would otherwise compare equal and let an unnamed sender draw.
    if (sender == ParticipantIdentifier())
        return false;
    // The session knows its partner; a meeting's participants hold their rights.
    if (IsWhiteboardRemoteControl())
        return sender == RemoteControlPartner();
    const auto session = GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    // A meeting sender has to be someone other than this participant, still be in the meeting and
    // hold the right on the draw stream.
    return manager && sender != manager->GetMyParticipantIdentifier() && manager->HasParticipant(sender) &&
           manager->HasRights(sender, kStreamDraw, kRightUse);
}

void CRDWidgetWhiteboard::Refuse(const wchar_t* line, const ParticipantIdentifier& sender)
{
    RD_LOG_LIMITED(m_refusals, line, rdhelper::LogLevel::Warning,
                   boost::wformat(L"CRDWidgetWhiteboard::OnWhiteboardCommand: %1% of participant %2% refused") % line %
                       sender.ToUInt64());
}

// Expects a command that is not null, which OnWhiteboardCommand ensures before queueing. A tool
// parameter makes it a draw command; otherwise a widget state is looked for first, then a tool
// reset.
void CRDWidgetWhiteboard::HandleReceivedCommand(const std::shared_ptr<BCommand>& command)
{
    const ParticipantIdentifier sender = command->GetParticipantId();
    if (command->GetParamU32(IWhiteboardCommand::kParamTool).length != 0) {
        if (!MayDraw(sender)) {
            Refuse(L"draw command", sender);
            return;
        }
        const auto drawing = IWhiteboardCommand::FromBCommand(command);
        // Refused before the widget is shown: a command that draws nothing changes nothing here.
        if (!drawing || !drawing->IsValid()) {
            Refuse(L"draw command of an unknown kind or version", sender);
            return;
        }
        const auto reachable = [](WhiteboardPoint p) {
            // Widened to 64 bits first, since the absolute value of -2147483648 does not fit in
            // 32.
            return std::abs(int64_t(p.x)) <= kMaxCoordinate && std::abs(int64_t(p.y)) <= kMaxCoordinate;
        };
        if (!(reachable(drawing->GetFirstPoint()) && reachable(drawing->GetSecondPoint()))) {
            Refuse(L"draw command with points outside every screen", sender);
            return;
        }
        // Shown to the user, but neither switched on nor granted to anyone by the partner.
        if (IsCollapsed() && !IsInitialised())
            ToggleWidgetState();
        // Without local drawing there is no renderer, and an accepted command just ends here.
        if (m_localRenderer)
            m_localRenderer->Render(drawing);
        return;
    }
    const auto state = command->GetParamU32(kParamWidgetState);
    const auto reset = command->GetParamU8(kParamToolReset);
    // Neither parameter is present, so the command is ignored without a log line.
    if (state.length == 0 && reset.length == 0)
        return;
    const ParticipantIdentifier partner = RemoteControlPartner();
    // State and reset are accepted from the remote-control partner alone. The empty-partner test
    // keeps a sender without an identifier from matching a missing partner.
    if (partner == ParticipantIdentifier() || sender != partner) {
        Refuse(state.length != 0 ? L"state command" : L"tool-reset command", sender);
        return;
    }
    if (state.length != 0) {
        // Compared as unsigned before the cast to int: 0xFFFFFFFF is refused here instead of
        // becoming -1.
        if (state.value > uint32_t(StateOff)) {
            Refuse(L"state command with an unknown state", sender);
            return;
        }
        if (IsCollapsed() && !IsInitialised())
            ToggleWidgetState();
        // Set just around this call, so that OnWidgetStateChanged does not grant rights on the
        // partner's word; a later local change grants them as usual.
        m_applyingReceivedState = true;
        SetWidgetState(int(state.value));
        m_applyingReceivedState = false;
    } else if (reset.value != 0) {
        // Reached when no state came along; a reset value of 0 does nothing.
        SetTool(Whiteboard::Cursor);
    }
}

} // namespace rdgui
