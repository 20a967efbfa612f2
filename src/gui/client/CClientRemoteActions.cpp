// The toolbar's actions on the partner's computer: Ctrl+Alt+Del, lock, restart and log-off (asked
// first for a multi-user partner), update, system interface events, refresh, leaving the single
// window, quality settings and the file transfer. Each runs on the main thread.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "data/DataTransceiverManagerGUI.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/files/CFileTransferWindowClient.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>

#include <locale>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::IMessageBox;
namespace LogLevel = rdhelper::LogLevel;

namespace clientremoteactions {

uint32_t RestartTimeout()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int64_t value = settings ? settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout) : 0;
    return value > 0 ? uint32_t(value) : 0;
}

// The whole desktop, not one of the partner's windows.
constexpr uint32_t kWholeDesktop = 0xFFFFFFFFu;

} // namespace clientremoteactions

using namespace clientremoteactions;

BCommand CClient::PartnerCommand(uint8_t type) const { return BCommand(type, GetPartnerParticipantId()); }

bool CClient::SendToPartner(BCommand& command) { return SendCommand(command); }

void CClient::ReportControl(uint32_t code)
{
    if (const auto socket = GetSocket())
        socket->SendControl(code, 1);
}

void CClient::SendCtrlAltDelete()
{
    ReportControl(kControlCtrlAltDelete);
    BCommand command = PartnerCommand(kTypeCtrlAltDelete);
    SendToPartner(command);
}

void CClient::SendLockWorkstation()
{
    ReportControl(kControlLockWorkstation);
    BCommand command = PartnerCommand(kTypeLockWorkstation);
    SendToPartner(command);
}

void CClient::SendRefreshRemoteScreen()
{
    BCommand command = PartnerCommand(kTypeRefreshScreen);
    SendToPartner(command);
}

void CClient::SendAutoLockOnSessionEnd(bool on)
{
    // Locking the partner's computer is input to it.
    if (!IsInputAllowed())
        return;
    BCommand command = PartnerCommand(kTypeAutoLock);
    command.SetParamBool(kParamAutoLockOn, on);
    SendToPartner(command);
}

void CClient::SendWindowsUIEvent(uint32_t event)
{
    if (!IsInputAllowed())
        return;
    BCommand command = PartnerCommand(kTypeWindowsUIEvent);
    command.SetParamU32(kParamWindowsUIEvent, event);
    SendCommand(command);
}

void CClient::SendSingleWindowOff()
{
    m_selectingSingleWindow.Set(false);
    BCommand command = PartnerCommand(kTypeSingleWindow);
    command.SetParamU32(kParamSingleWindowFirst, kWholeDesktop);
    command.SetParamU32(kParamSingleWindowSecond, kWholeDesktop);
    SendToPartner(command);
    UpdateClientTabs();
}

void CClient::SendRemoteUpdate(bool withVersion)
{
    ReportControl(kControlRemoteUpdate);
    BCommand command = PartnerCommand(kTypeRemoteUpdate);
    if (withVersion) {
        const auto settings = rdshared::UserSettingsInstance.Get();
        std::wstring version = settings ? settings->GetString(L"Version") : std::wstring();
        boost::algorithm::trim(version, std::locale());
        command.SetParamString(kParamUpdateVersion, version);
    }
    SendToPartner(command);
}

void CClient::SendRestart(const wchar_t* titleKey, uint32_t control, uint8_t type)
{
    if (!ConfirmRemoteRestart(GetLocalizedWString(titleKey)))
        return;
    ReportControl(control);
    BCommand command = PartnerCommand(type);
    command.SetParamU32(kParamRestartTimeout, RestartTimeout());
    SendToPartner(command);
}

void CClient::SendRemoteReboot() { SendRestart(L"IDS_REMOTE_REBOOT", kControlRemoteReboot, kTypeRemoteReboot); }

void CClient::SendRemoteLogoff() { SendRestart(L"IDS_REMOTE_LOGOFF", kControlRemoteLogoff, kTypeRemoteLogoff); }

void CClient::SendRemoteSafeReboot()
{
    SendRestart(L"IDS_REMOTE_REBOOT", kControlRemoteSafeReboot, kTypeRemoteSafeReboot);
}

bool CClient::ConfirmRemoteRestart(const std::wstring& title)
{
    const auto& params = GetConnectParam();
    if (!params || !params->PartnerMultiUserSupport || params->PartnerID == params->PartnerServerID)
        return true;
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_REMOTE_REBOOT_MULTIUSER_WARNING"),
                        rdshared::TextKey(L"IDS_REMOTE_REBOOT_MULTIUSER_WARNING"), {1, 2, 0, 0});
    if (!box.HasBox())
        return false;
    box.GetBox()->SetTitle(title);
    box.SetReplacements({std::to_wstring(params->PartnerID),
                         PartnerText(GetParticipantNameOf(shared_from_this(), 0), kMaxAskingNameLength),
                         std::to_wstring(params->PartnerServerID)});
    box.GetBox()->SetCancelButton(IMessageBox::AlternateButton);
    if (box.ShowModal() != IMessageBox::DefaultButton)
        return false;
    if (const auto mainWindow = MainWindowInstance.Get())
        mainWindow->AddMostRecentlyUsedItem(std::to_wstring(params->PartnerServerID), params->GetConnectionMode());
    return true;
}

void CClient::ApplyQualitySettings(const rdshared::TQualitySettingsStruct& settings, bool sendInfo)
{
    SetQualityMode(settings.QualityMode, settings.BppSelected, settings.TrueColorQuality, settings.RemoveWallpaper,
                   settings.disableGuiAnimations, IsRemoteCursorShown(), settings.UseHooks, settings.UseAeroGlass,
                   settings.UseVideoCodec, sendInfo);
}

bool CClient::OpenFileTransfer()
{
    RCAccessControl::AccessValue value = RCAccessControl::Allowed;
    bool granted = false;
    {
        std::lock_guard lock(m_accessLock);
        value = m_effectiveAccessControl.getFileTransfer();
        granted = m_fileTransferGranted;
    }
    if (value == RCAccessControl::Denied) {
        SetAccessPending(RCAccessControl::FileTransfer, true);
        BCommand denial(kTypeAccessConfirmation, BCommand::ClassSession);
        denial.SetParamU32(kParamAskSubject, RCAccessControl::FileTransfer);
        denial.SetParamBool(kParamAskAnswer, false);
        denial.SetParamU32(kParamAskReason, 0);
        HandleAccessAnswer(denial, RCAccessControl::FileTransfer, false);
        return false;
    }
    if (value != RCAccessControl::AfterConfirmation || !m_remoteState->remoteAccessControlSupported.Get() || granted) {
        {
            std::lock_guard lock(m_accessLock);
            m_fileTransferGranted = false;
        }
        ReportControl(kControlFileTransfer);
        return ShowFiletransfer();
    }
    // Only a question that went out has an answer to wait for.
    if (RequestAccess(RCAccessControl::FileTransfer) && GetConnectionMode() == CConnectParam::ModeFileTransfer)
        ShowWaitForConfirmationBox();
    SetAccessPending(RCAccessControl::FileTransfer, true);
    return false;
}

bool CClient::ShowFiletransfer()
{
    std::shared_ptr<CFileTransferWindowClient> window;
    {
        std::lock_guard lock(m_lock);
        window = m_fileTransferWindow;
    }
    if (window && window->HasWindow()) {
        window->ShowWindow();
        return true;
    }
    const auto manager = GetDataTransceiverManager();
    if (!manager) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient::ShowFiletransfer() no manager", LogLevel::Error,
                       L"CClient::ShowFiletransfer(): Unable to initialize File Transfer Clientthread! ");
        return false;
    }
    // A closed window's client is replaced: each client runs one window and one engine thread.
    window = std::make_shared<CFileTransferWindowClient>(std::weak_ptr<rdshared::CConnectionHandler>(shared_from_this()));
    {
        std::lock_guard lock(m_lock);
        m_fileTransferWindow = window;
    }
    // A remote-support session may know its partner only as the session's presenter, whose
    // transceiver options the manager then makes.
    rdhelper::ParticipantIdentifier target = GetPartnerParticipant();
    if (GetConnectionMode() == CConnectParam::ModeRemoteSupport && target == rdhelper::ParticipantIdentifier()) {
        if (const auto participants = GetParticipantManager())
            target = participants->GetPresenterIdentifier();
        if (target != rdhelper::ParticipantIdentifier())
            manager->AddParticipant(target);
        else
            RD_LOG(LogLevel::Warning, L"CClient::ShowFiletransferClient: Could not determine presenter.");
    }
    if (!window->InitiateSession(target, manager)) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient::ShowFiletransfer()", LogLevel::Error,
                       L"CClient::ShowFiletransfer(): Call to InitiateSession failed! ");
        return false;
    }
    window->ShowWindow();
    return true;
}

} // namespace rdgui
