// The messages with which two processes of the product open the local IPC link: the challenge and
// answer of Control_IPCAuth, Control_InitIPC and its response, Control_DisconnectIPC with its
// reasons. Both the link of a process and the service's end build and read them here.
#pragma once

#include "crypto/HashHandle.h"
#include "ipc/IpcAuthConstants.h"

#include <array>
#include <cstdint>
#include <string>

namespace rdhelper {
class BCommand;
struct ByteArrayTuple;
} // namespace rdhelper

namespace rdinterprocessbase {

namespace IpcControl {
// Types of class 1 that the handshake and the link use.
constexpr uint8_t InitIPC = 1;
constexpr uint8_t InitIPCResponse = 2;
constexpr uint8_t TerminateProcess = 12;
constexpr uint8_t DisconnectIPC = 22;
constexpr uint8_t IPCAuth = 45;
constexpr uint8_t IPCConnected = 60;
constexpr uint8_t InitIPCContinue = 108;
} // namespace IpcControl

namespace IpcAuthParam {
constexpr uint8_t Challenge = 9; // 16 random bytes
constexpr uint8_t Answer = 10;   // MD5 of (the other side's challenge || a constant)
} // namespace IpcAuthParam
constexpr uint32_t kIpcChallengeLength = 16;

namespace InitIpcParam {
constexpr uint8_t ProcessId = 1;
constexpr uint8_t ProcessType = 2;
constexpr uint8_t RunsAsRoot = 3;
constexpr uint8_t GuiVersion = 4;      // string, a GUI's "Version" setting
constexpr uint8_t EditionTag = 5;      // string, the process's module tag
constexpr uint8_t GuiLanguage = 6;     // string
constexpr uint8_t GuiSettingsFlag = 7; // bool, passed on unchanged
constexpr uint8_t IpcVersion = 8;      // from an external-API process
constexpr uint8_t VersionMajor = 9;
constexpr uint8_t VersionMinor = 10;
constexpr uint8_t VersionBuild = 11;
constexpr uint8_t Flag13 = 13;
constexpr uint8_t ClientFeatureFlags = 14;   // u32, from a GUI
constexpr uint8_t ExtendedFeatureFlags = 15; // u32, from a GUI
// A GUI's X display and its authority file (DISPLAY, XAUTHORITY), where the service starts the
// session's desktop process when logind knows no display of the session.
constexpr uint8_t Display = 16;    // string
constexpr uint8_t XAuthority = 17; // string, an absolute path
constexpr uint8_t UserId = 109;
} // namespace InitIpcParam

namespace InitIpcResponseParam {
constexpr uint8_t ProcessType = 1;
constexpr uint8_t RunningProcesses = 3; // only in the service's response
constexpr uint8_t ProcessId = 4;
constexpr uint8_t RunsAsRoot = 5;
constexpr uint8_t IpcVersion = 6;
constexpr uint8_t SessionFlag = 7; // only in the service's response to a GUI
constexpr uint8_t VersionMajor = 8;
constexpr uint8_t VersionMinor = 9;
constexpr uint8_t VersionBuild = 10;
constexpr uint8_t Flag13 = 13;
} // namespace InitIpcResponseParam

namespace DisconnectIpcParam {
constexpr uint8_t Reason = 1;
constexpr uint8_t ProcessType = 2;
constexpr uint8_t VersionMajor = 3; // 3 to 6 only in the service's form
constexpr uint8_t VersionMinor = 4;
constexpr uint8_t VersionBuild = 5;
constexpr uint8_t IpcVersion = 6;
constexpr uint8_t ReasonName = 7;
} // namespace DisconnectIpcParam

// This build's version, compared as whole texts, and the service's IPC version.
constexpr const wchar_t* kIpcVersionMajor = L"10";
constexpr const wchar_t* kIpcVersionMinor = L"0";
constexpr const wchar_t* kIpcVersionBuild = L"43320";
constexpr uint32_t kIpcVersion = 2;
constexpr uint32_t kExternalApiProcessType = 16;

namespace DisconnectReason {
constexpr uint32_t Invalid = 0;
constexpr uint32_t UserEnd = 1;
constexpr uint32_t Logoff = 2;
constexpr uint32_t SystemShutdown = 3;
constexpr uint32_t TerminatedByNetwork = 4;
constexpr uint32_t ConnectionClosed = 5;
constexpr uint32_t ReadFailed = 6;
constexpr uint32_t ExternalAPITooOld = 7;
constexpr uint32_t IncompatibleVersion = 8;
constexpr uint32_t ExternalAPITooNew = 9;
constexpr uint32_t Maintenance = 10;
constexpr uint32_t AuthentificationFailed = 11;
constexpr uint32_t OtherGUIProcessRunning = 12;
constexpr uint32_t Count = 13;
} // namespace DisconnectReason

// The name sent with a reason; null for reasons without one (13 and above).
const wchar_t* DisconnectReasonName(uint32_t reason);

using IpcDigest = std::array<uint8_t, 16>;

// MD5 over the challenge's bytes followed by the constant (an empty challenge adds no bytes).
IpcDigest IpcAuthAnswer(const rdhelper::ByteArrayTuple& challenge, const IpcAuthConstant& constant);
// Whether the command's answer (10) is the digest of the challenge fed into `challengeHash`
// followed by the constant; the hash itself is left as it is.
bool VerifyIpcAuthAnswer(const rdhelper::HashHandle& challengeHash, const IpcAuthConstant& constant,
                         const rdhelper::BCommand& command);

// A class 1 command of that type.
rdhelper::BCommand MakeIpcControl(uint8_t type);
// True when the three version texts are present and equal this build's.
bool HasIpcVersion(const rdhelper::BCommand& command, uint8_t majorId, uint8_t minorId, uint8_t buildId);
void SetIpcVersion(rdhelper::BCommand& command, uint8_t majorId, uint8_t minorId, uint8_t buildId);

// Control_InitIPC_Response of a process: 6 = 2, 1, 4, 5 and the version texts.
rdhelper::BCommand MakeInitIpcResponse(uint32_t ownType, uint32_t ownProcessId, bool runsAsRoot);
// Control_DisconnectIPC: reason, its name below 13, the sender's type; the service's form adds the
// version texts and the IPC version.
rdhelper::BCommand MakeDisconnectIpc(uint32_t reason, uint32_t senderType, bool serviceForm);

} // namespace rdinterprocessbase
