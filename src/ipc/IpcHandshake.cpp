#include "ipc/IpcHandshake.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"

#include <algorithm>

namespace rdinterprocessbase {

namespace {

constexpr const wchar_t* kReasonNames[DisconnectReason::Count] = {
    L"Invalid",           L"UserEnd",           L"Logoff",          L"SystemShutdown",
    L"TerminatedByNetwork", L"ConnectionClosed", L"ReadFailed",      L"ExternalAPITooOld",
    L"IncompatibleVersion", L"ExternalAPITooNew", L"Maintenance",    L"AuthentificationFailed",
    L"OtherGUIProcessRunning",
};

} // namespace

const wchar_t* DisconnectReasonName(uint32_t reason)
{
    return reason < DisconnectReason::Count ? kReasonNames[reason] : nullptr;
}

IpcDigest IpcAuthAnswer(const rdhelper::ByteArrayTuple& challenge, const IpcAuthConstant& constant)
{
    const rdhelper::HashHandle hash = rdhelper::CreateMD5();
    rdhelper::HashUpdate(hash, challenge.data.get(), challenge.length);
    rdhelper::HashUpdate(hash, constant.data(), static_cast<uint32_t>(constant.size()));
    uint32_t length = 0;
    const std::shared_ptr<uint8_t[]> digest = rdhelper::HashFinal(hash, length);
    IpcDigest result{};
    std::copy_n(digest.get(), std::min<uint32_t>(length, result.size()), result.begin());
    return result;
}

bool VerifyIpcAuthAnswer(const rdhelper::HashHandle& challengeHash, const IpcAuthConstant& constant,
                         const rdhelper::BCommand& command)
{
    const rdhelper::HashHandle copy = rdhelper::HashClone(challengeHash);
    rdhelper::HashUpdate(copy, constant.data(), static_cast<uint32_t>(constant.size()));
    const rdhelper::ByteArrayTuple answer = command.GetParam(IpcAuthParam::Answer);
    return rdhelper::HashVerifyDigest(copy, rdhelper::ByteBuffer(answer.data, answer.length, true));
}

rdhelper::BCommand MakeIpcControl(uint8_t type)
{
    return rdhelper::BCommand(type, rdhelper::BCommand::ClassIpcControl);
}

bool HasIpcVersion(const rdhelper::BCommand& command, uint8_t majorId, uint8_t minorId, uint8_t buildId)
{
    const auto is = [&command](uint8_t id, const wchar_t* text) {
        const auto value = command.GetParamString(id);
        return value.length != 0 && value.value == text;
    };
    return is(majorId, kIpcVersionMajor) && is(minorId, kIpcVersionMinor) && is(buildId, kIpcVersionBuild);
}

void SetIpcVersion(rdhelper::BCommand& command, uint8_t majorId, uint8_t minorId, uint8_t buildId)
{
    command.SetParamString(majorId, kIpcVersionMajor);
    command.SetParamString(minorId, kIpcVersionMinor);
    command.SetParamString(buildId, kIpcVersionBuild);
}

rdhelper::BCommand MakeInitIpcResponse(uint32_t ownType, uint32_t ownProcessId, bool runsAsRoot)
{
    rdhelper::BCommand response = MakeIpcControl(IpcControl::InitIPCResponse);
    response.SetParamU32(InitIpcResponseParam::IpcVersion, kIpcVersion);
    response.SetParamU32(InitIpcResponseParam::ProcessType, ownType);
    response.SetParamU32(InitIpcResponseParam::ProcessId, ownProcessId);
    response.SetParamU8(InitIpcResponseParam::RunsAsRoot, runsAsRoot ? 1 : 0);
    SetIpcVersion(response, InitIpcResponseParam::VersionMajor, InitIpcResponseParam::VersionMinor,
                  InitIpcResponseParam::VersionBuild);
    return response;
}

rdhelper::BCommand MakeDisconnectIpc(uint32_t reason, uint32_t senderType, bool serviceForm)
{
    rdhelper::BCommand command = MakeIpcControl(IpcControl::DisconnectIPC);
    command.SetParamU32(DisconnectIpcParam::Reason, reason);
    if (const wchar_t* name = DisconnectReasonName(reason))
        command.SetParamString(DisconnectIpcParam::ReasonName, name);
    command.SetParamU32(DisconnectIpcParam::ProcessType, senderType);
    if (serviceForm) {
        SetIpcVersion(command, DisconnectIpcParam::VersionMajor, DisconnectIpcParam::VersionMinor,
                      DisconnectIpcParam::VersionBuild);
        command.SetParamU32(DisconnectIpcParam::IpcVersion, kIpcVersion);
    }
    return command;
}

} // namespace rdinterprocessbase
