#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/CSessionRecorder.h"

namespace rdgui {

using rdclientbase::RCAccessControl;

CServerThreadInfo::CServerThreadInfo(std::shared_ptr<rdshared::CConnectParam> connectParam)
    : CServerClientBaseGUI(std::move(connectParam))
{
}

CServerThreadInfo::~CServerThreadInfo() = default;

std::shared_ptr<CServerThreadInfo>
CServerThreadInfo::CreateForSocketNumber(std::shared_ptr<rdshared::CConnectParam> connectParam, uint32_t socketNumber)
{
    std::shared_ptr<CServerThreadInfo> session(new CServerThreadInfo(connectParam));
    session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(socketNumber));
    session->CommonInit(std::move(connectParam));
    return Finish(std::move(session));
}

std::shared_ptr<CServerThreadInfo> CServerThreadInfo::Create(std::shared_ptr<rdshared::CConnectParam> connectParam,
                                                             std::shared_ptr<rdshared::CPseudoSocket> socket)
{
    std::shared_ptr<CServerThreadInfo> session(new CServerThreadInfo(connectParam));
    if (socket)
        socket->SetEnabled(true);
    session->SetSocket(std::move(socket));
    session->CommonInit(std::move(connectParam));
    return Finish(std::move(session));
}

std::shared_ptr<CServerThreadInfo> CServerThreadInfo::Finish(std::shared_ptr<CServerThreadInfo> session)
{
    session->Start(session);
    return session;
}

void CServerThreadInfo::CommonInit(std::shared_ptr<rdshared::CConnectParam>) {}

void CServerThreadInfo::Start(const std::shared_ptr<CServerThreadInfo>& self)
{
    InitSession(std::static_pointer_cast<CServerClientBaseGUI>(self));
}

void CServerThreadInfo::SetQualitySettings(const rdshared::TQualitySettingsStruct& settings)
{
    CServerClientBaseGUI::SetQualitySettings(settings);
}

bool CServerThreadInfo::ProcessIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    return CServerClientBaseGUI::ProcessIpcCommand(command);
}

void CServerThreadInfo::ForwardRecorderNotification(int32_t) {}
void CServerThreadInfo::OnCameraActiveChanged(bool) {}

RCAccessControl CServerThreadInfo::GetAccessControl()
{
    const auto& params = GetConnectParam();
    return params ? params->AccessControl : RCAccessControl(RCAccessControl::Undefined);
}

void CServerThreadInfo::StopRemoteAudio() {}
void CServerThreadInfo::ActivateRemoteAudio() {}
bool CServerThreadInfo::IsRemoteAudioActive() { return false; }
void CServerThreadInfo::AutoStartRemoteAudio() {}
std::shared_ptr<CSessionRecorder> CServerThreadInfo::GetSessionRecorder() { return recorder; }
std::shared_ptr<CSessionRecorder> CServerThreadInfo::GetRecorderForRecording(const std::wstring&)
{
    return GetSessionRecorder();
}
std::shared_ptr<IRDWidget> CServerThreadInfo::GetAudioConferenceWidget() { return {}; }

void CServerThreadInfo::NewSocketData() {}

void CServerThreadInfo::SetRemoteControlBlocked(bool blocked) { remoteControlBlocked.store(blocked); }
void CServerThreadInfo::RequestRemoteControlChange(bool, int) {}

RCAccessControl CServerThreadInfo::GetOwnAccessControl() const
{
    std::lock_guard lock(accessControlLock);
    return ownAccessControl;
}

RCAccessControl CServerThreadInfo::GetPartnerAccessControl() const
{
    std::lock_guard lock(accessControlLock);
    return partnerAccessControl;
}

void CServerThreadInfo::SetPartnerAccessControl(const RCAccessControl& record)
{
    std::lock_guard lock(accessControlLock);
    partnerAccessControl = record;
}

void CServerThreadInfo::SetDisplayParameters(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    displayWidth.store(width);
    displayHeight.store(height);
    displayBitsPerPixel.store(bitsPerPixel);
}

uint32_t CServerThreadInfo::SessionKindBitForMode(int32_t connectionMode)
{
    switch (connectionMode) {
    case kModeMeeting: return 1;
    case kModeRemoteControl: return 2;
    case kModeFileTransfer: return 4;
    case kModeVpn: return 8;
    default: return 0;
    }
}

uint32_t CServerThreadInfo::GetSessionKindBit() const { return SessionKindBitForMode(GetConnectionMode()); }

int32_t CServerThreadInfo::GetConnectionMode() const
{
    const auto& params = GetConnectParam();
    return params ? int32_t(params->GetConnectionMode()) : 0;
}

void CServerThreadInfo::CreateDefaultWidgets() {}
void CServerThreadInfo::RestoreClientWidgets(const std::vector<std::shared_ptr<IRDWidget>>&) {}
void CServerThreadInfo::StopRecorder() {}

} // namespace rdgui
