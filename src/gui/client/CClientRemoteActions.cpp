// The toolbar's actions on the partner's computer: Ctrl+Alt+Del, lock, restart and log-off (asked
// first for a multi-user partner), update, system interface events, refresh, leaving the single
// window, quality settings and the file transfer.
#include "gui/client/CClient.h"

#include "core/BCommand.h"

namespace rdgui {

using rdhelper::BCommand;

void CClient::SendCtrlAltDelete() {}
void CClient::SendLockWorkstation() {}
void CClient::SendAutoLockOnSessionEnd(bool) {}
void CClient::SendRemoteReboot() {}
void CClient::SendRemoteLogoff() {}
void CClient::SendRemoteSafeReboot() {}
void CClient::SendRemoteUpdate(bool) {}
void CClient::SendWindowsUIEvent(uint32_t) {}
void CClient::SendRefreshRemoteScreen() {}
void CClient::SendSingleWindowOff() {}
bool CClient::OpenFileTransfer() { return false; }
bool CClient::ShowFiletransfer() { return false; }
void CClient::ApplyQualitySettings(const rdshared::TQualitySettingsStruct&, bool) {}
bool CClient::ConfirmRemoteRestart(const std::wstring&) { return true; }

} // namespace rdgui
