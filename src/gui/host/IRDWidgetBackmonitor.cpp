#include "gui/host/IRDWidgetBackmonitor.h"

#include "core/BCommand.h"
#include "gui/client/CClient.h"
#include "gui/host/CServerSessionRecorder.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "ui/widgets/CSessionListMeetingParticipantEntry.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CServerClientBase.h"

#include <algorithm>

namespace rdgui {

void IRDWidgetBackmonitor::OnSessionAdded(const SessionWeak& weak)
{
    const auto session = weak.lock();
    if (!session || session->GetSessionSide() != 1)
        return;
    PushScreenParameters(session);
}

void IRDWidgetBackmonitor::PushScreenParameters(const SessionPtr& session)
{
    const auto* incoming = dynamic_cast<const CServerThreadInfo*>(session.get());
    if (!incoming || !incoming->GetDisplayWidth() || !incoming->GetDisplayHeight() ||
        !incoming->GetDisplayBitsPerPixel())
        return;
    if (const auto recorder = std::dynamic_pointer_cast<CServerSessionRecorder>(session->GetSessionRecorder()))
        recorder->AnnounceScreenSize(incoming->GetDisplayWidth(), incoming->GetDisplayHeight(),
                                     incoming->GetDisplayBitsPerPixel());
}

void IRDWidgetBackmonitor::OnDisplayParameters(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                               const BaseSessionWeak& session)
{
    if (CanAttachSession(session))
        AttachSession(session);
    if (!IsAttachedSession(session))
        return;
    OnScreenParameters(width, height, bitsPerPixel, true, false);
    InvalidateAll();
}

void IRDWidgetBackmonitor::AttachSession(const BaseSessionWeak& session)
{
    {
        std::lock_guard lock(m_attachedLock);
        m_attached = session;
    }
    OnAttachedSessionChanged();
}

void IRDWidgetBackmonitor::DetachSession()
{
    {
        std::lock_guard lock(m_attachedLock);
        m_attached.reset();
    }
    OnAttachedSessionChanged();
}

IRDWidgetBackmonitor::BaseSessionWeak IRDWidgetBackmonitor::GetAttachedSession() const
{
    std::lock_guard lock(m_attachedLock);
    return m_attached;
}

bool IRDWidgetBackmonitor::CanAttachSession(const BaseSessionWeak& weak) const
{
    if (GetAttachedSession().lock())
        return false;
    const auto session = weak.lock();
    return session && IsMeetingSession(session);
}

bool IRDWidgetBackmonitor::IsAttachedSession(const BaseSessionWeak& weak) const
{
    const auto attached = GetAttachedSession().lock();
    return attached && attached == weak.lock();
}

void IRDWidgetBackmonitor::SendScreenSendingState(uint32_t state)
{
    const auto session = GetAttachedSession().lock();
    if (!session)
        return;
    if (IsIncomingSession(session)) {
        rdhelper::BCommand command(kTypeScreenControl, rdhelper::BCommand::ClassIpcControl);
        command.SetParamU32(kParamSendingState, state);
        SendToDesktop(command);
    } else if (IsControllingSession(session) && state == kSending) {
        NominatePresenter(session);
    }
}

void IRDWidgetBackmonitor::SendPreviewSize(uint32_t width, uint32_t height, uint32_t sessionId)
{
    rdhelper::BCommand command(kTypePreviewSize, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU8(Commands::kParamImageScaled, 1);
    command.SetParamU32(Commands::kParamPreviewWidth, width);
    command.SetParamU32(Commands::kParamPreviewHeight, height);
    command.SetParamU32(Commands::kParamPreviewSession, sessionId);
    SendToDesktop(command);
}

rdshared::TQualitySettingsStruct IRDWidgetBackmonitor::PullQualitySettings() const
{
    const auto ids = GetRDSessionIDs();
    if (!ids.empty())
        if (const auto session = FindSession(*ids.begin()))
            return session->GetQualitySettings();
    return {};
}

void IRDWidgetBackmonitor::PushQualitySettings(const rdshared::TQualitySettingsStruct& quality)
{
    for (const uint32_t id : GetRDSessionIDs())
        if (const auto session = FindSession(id))
            session->SetQualitySettings(quality);
    SendControlToIncomingSessions(kControlQualityMode, uint64_t(uint32_t(quality.QualityMode)));
    if (!IsDesktopConnected())
        return;
    rdhelper::BCommand command(kTypeScreenControl, rdhelper::BCommand::ClassIpcControl);
    command.SetParamU8(Commands::kParamRemoveWallpaper, quality.RemoveWallpaper);
    command.SetParamU32(Commands::kParamQualityMode, uint32_t(quality.QualityMode));
    command.SetParamU32(Commands::kParamBitsPerPixel, quality.BppSelected);
    command.SetParamU32(Commands::kParamTrueColorQuality, quality.TrueColorQuality);
    command.SetParamU8(Commands::kParamUseAeroGlass, quality.UseAeroGlass);
    command.SetParamU8(Commands::kParamDisableAnimations, quality.disableGuiAnimations);
    command.SetParamU8(Commands::kParamUseHooks, quality.UseHooks);
    SendToDesktop(command);
}

bool IRDWidgetBackmonitor::IsMeetingSession(const BaseSession& session) const
{
    const auto& param = session->GetConnectParam();
    return param && param->GetConnectionMode() == kMeetingConnectionMode;
}

bool IRDWidgetBackmonitor::IsIncomingSession(const BaseSession& session) const
{
    return dynamic_cast<const CServerThreadInfo*>(session.get()) != nullptr;
}

bool IRDWidgetBackmonitor::IsControllingSession(const BaseSession& session) const
{
    return dynamic_cast<const CClient*>(session.get()) != nullptr;
}

void IRDWidgetBackmonitor::SendToDesktop(rdhelper::BCommand& command)
{
    if (const auto link = rdshared::InterProcessSharedInstance.Get())
        link->SendCommand(command, kDesktopProcess, {}, 0, false);
}

bool IRDWidgetBackmonitor::IsDesktopConnected() const
{
    const auto link = rdshared::InterProcessSharedInstance.Get();
    return link && (link->GetConnectedProcesses() & kDesktopProcess) != 0;
}

IRDWidgetBackmonitor::BaseSession IRDWidgetBackmonitor::FindSession(uint32_t sessionId) const
{
    const auto manager = MultipleSessionManager::getInstance();
    return manager ? manager->FindServerClientBase(sessionId) : nullptr;
}

void IRDWidgetBackmonitor::SendControlToIncomingSessions(uint32_t code, uint64_t value)
{
    if (const auto server = SessionManagerServer::getInstance())
        server->SendControlToAll(code, value);
}

void IRDWidgetBackmonitor::NominatePresenter(const BaseSession& session)
{
    const auto gui = std::dynamic_pointer_cast<CServerClientBaseGUI>(session);
    if (!gui)
        return;
    CSessionListMyselfParticipantEntry(gui, gui->GetMyParticipantIdentifier()).ChangePresenter();
}

} // namespace rdgui
