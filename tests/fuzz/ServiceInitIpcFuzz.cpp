// Control_InitIPC as the service reads it from an authenticated peer, its claims and version
// texts drawn from the input (near the real ones, so that most inputs pass some checks), and the
// rest of the command arbitrary. The outcome must be exactly what the kernel's word and the build
// allow: accepted only for one type, the peer's own user and process, no privilege a non-root
// peer lacks and a matching version; otherwise refused with one notice and the connection closed.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using rdhelper::BCommand;
using namespace rdinterprocessbase;

constexpr uint32_t kInitFuzzPeerUid = 1000;
constexpr int32_t kInitFuzzPeerPid = 4242;

void AuthenticateForInitFuzz(IpcServiceHandshake& handshake)
{
    const auto reply = handshake.ReceiveBeforeAuthentication(MakeIpcControl(IpcControl::IPCAuth));
    const IpcDigest digest = IpcAuthAnswer(reply.send.at(0).GetParam(IpcAuthParam::Challenge),
                                           GetIpcAuthConstant(IpcAuthConstantKind::Client));
    BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
    answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
    handshake.ReceiveBeforeAuthentication(answer);
}

const wchar_t* VersionText(uint8_t choice, const wchar_t* real)
{
    static const wchar_t* const others[] = {L"", L"43321", L"10 ", L"010", L"0"};
    return choice < 4 ? real : (choice == 4 ? nullptr : others[choice % std::size(others)]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    const bool rootPeer = input.Byte() & 1;
    const uint32_t peerUid = rootPeer ? 0 : kInitFuzzPeerUid;
    const uint8_t typeChoice = input.Byte();
    const uint32_t type = typeChoice < 200 ? (1u << (typeChoice % 12)) : typeChoice;
    const bool ownUid = input.Byte() < 200;
    const bool ownPid = input.Byte() < 200;
    const bool claimsRoot = input.Byte() >= 200;
    const uint8_t versionChoices[3] = {input.Byte(), input.Byte(), input.Byte()};
    const bool externalVersionTwo = input.Byte() < 128;

    bool anyAbsent = false;
    for (const uint8_t choice : versionChoices)
        anyAbsent = anyAbsent || choice == 4;
    size_t restLength = 0;
    const uint8_t* rest = input.Take(size, restLength);
    // The rest of the command is arbitrary, but for a text left out (no parameter can be removed).
    BCommand command;
    if (!anyAbsent)
        command.TryDeserialize(rest, static_cast<int32_t>(restLength));
    command.SetType(IpcControl::InitIPC);
    command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);
    command.SetParamU32(InitIpcParam::ProcessType, type);
    command.SetParamU32(InitIpcParam::UserId, ownUid ? peerUid : peerUid + 1);
    command.SetParamU32(InitIpcParam::ProcessId, ownPid ? kInitFuzzPeerPid : kInitFuzzPeerPid + 1);
    command.SetParamU8(InitIpcParam::RunsAsRoot, claimsRoot ? 1 : 0);
    const uint8_t ids[3] = {InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild};
    const wchar_t* const real[3] = {kIpcVersionMajor, kIpcVersionMinor, kIpcVersionBuild};
    bool versionMatches = true;
    for (int i = 0; i < 3; ++i) {
        const wchar_t* text = VersionText(versionChoices[i], real[i]);
        if (text)
            command.SetParamString(ids[i], text);
        versionMatches = versionMatches && text && std::wstring(text) == real[i];
    }
    command.SetParamU32(InitIpcParam::IpcVersion, externalVersionTwo ? kIpcVersion : kIpcVersion + 1);

    IpcServiceHandshake handshake(peerUid, kInitFuzzPeerPid);
    AuthenticateForInitFuzz(handshake);
    const auto outcome = handshake.ReceiveInitIpc(command);

    const bool claimsHold = std::popcount(type) == 1 && ownUid && ownPid &&
                            (rootPeer || (!claimsRoot && (type & 1) == 0));
    const bool versionHolds = type == kExternalApiProcessType ? externalVersionTwo : versionMatches;
    const bool expectAccepted = claimsHold && versionHolds;
    if (outcome.accepted != expectAccepted)
        std::abort();
    if (outcome.accepted) {
        if (outcome.close || !outcome.send.empty() || handshake.GetProcessType() != type ||
            handshake.GetProcessId() != uint32_t(kInitFuzzPeerPid))
            std::abort();
        return 0;
    }
    if (!outcome.close || outcome.send.size() != 1 || handshake.IsAuthenticated())
        std::abort();
    const BCommand& notice = outcome.send[0];
    const uint32_t reason = notice.GetParamU32(DisconnectIpcParam::Reason).value;
    const uint32_t expectedReason = !claimsHold ? DisconnectReason::AuthentificationFailed
                                    : type == kExternalApiProcessType ? DisconnectReason::ExternalAPITooNew
                                                                      : DisconnectReason::IncompatibleVersion;
    if (notice.GetType() != IpcControl::DisconnectIPC || reason != expectedReason)
        std::abort();
    return 0;
}
