#include "login/LoginProtocol.h"

#include "core/BCommand.h"
#include "session/CConnectParam.h"

#include <cstdio>
#include <cstring>

namespace rdshared::login {

using rdhelper::BCommand;

std::string FormatVersionGreeting(int major, int minor)
{
    char text[32] = {};
    std::snprintf(text, sizeof text, "RD %03d.%03d", major, minor);
    std::string greeting(text, std::min(std::strlen(text), GreetingLength));
    greeting.resize(GreetingLength, '\0');
    return greeting;
}

GreetingResult ParseVersionGreeting(const uint8_t* bytes, std::size_t length, int& major, int& minor)
{
    if (!bytes || length != GreetingLength)
        return GreetingError;
    // Zero-terminated whatever the partner sent.
    char text[16] = {};
    std::memcpy(text, bytes, GreetingLength);
    if (std::strncmp(text, "RFB", 3) == 0)
        return GreetingOld;
    int parsedMajor = 0;
    int parsedMinor = 0;
    if (std::sscanf(text, "RD %3d.%3d", &parsedMajor, &parsedMinor) != 2)
        return GreetingError;
    major = parsedMajor;
    minor = parsedMinor;
    return GreetingOk;
}

namespace {

template <class T, class R>
void TakeInfoValue(const R& result, T& target)
{
    if (result.length)
        target = result.value;
}

} // namespace

void ReadControllingInfo(const BCommand& info, CConnectParam& params, bool fileTransferModule)
{
    PartnerLoginInfo& partner = params.PartnerInfo;
    TakeInfoValue(info.GetParamBool(9), partner.Flag9);
    TakeInfoValue(info.GetParamU32(11), partner.Value11);
    const auto mode = info.GetParamU32(2);
    const auto sendFile = info.GetParamBool(21);
    if (mode.length) {
        if (fileTransferModule && mode.value == CConnectParam::ModeRemoteControl && sendFile.length && sendFile.value) {
            // The remote-support flag goes with the session's hand-over to the interface, which
            // serves the partner's modules there.
            params.SetConnectionMode(CConnectParam::ModeRemoteSupport);
            params.SendFileFlag = true;
            params.SetRemoteSupportFlag(true);
        } else {
            params.SetConnectionMode(mode.value);
        }
    }
    TakeInfoValue(info.GetParamString(4), params.PartnerName);
    TakeInfoValue(info.GetParamString(5), params.PartnerSecondName);
    TakeInfoValue(info.GetParamU32(10), partner.Value10);
    TakeInfoValue(info.GetParamU32(28), partner.NearbyValue);
    TakeInfoValue(info.GetParamByteString(25), partner.AccountStatementData);
    TakeInfoValue(info.GetParamByteString(26), partner.AccountStatementMac);
    TakeInfoValue(info.GetParamByteString(24), partner.AccountText);
    TakeInfoValue(info.GetParamU32(12), partner.Value12);
    TakeInfoValue(info.GetParamU32(15), params.PartnerPlatform1);
    TakeInfoValue(info.GetParamU32(16), params.PartnerPlatform2);
    const auto socketFlag = info.GetParamBool(19);
    if (socketFlag.length) {
        partner.SocketFlag = socketFlag.value;
        partner.HasSocketFlag = true;
    }
    TakeInfoValue(info.GetParamUInt64(23), partner.Capabilities);
    const auto videoChat = info.GetParamBool(13);
    partner.CannotJoinVideoChat = params.Incoming.VideoChat && !(videoChat.length && videoChat.value);
}

void ReadIncomingInfo(const BCommand& info, CConnectParam& params)
{
    PartnerLoginInfo& partner = params.PartnerInfo;
    TakeInfoValue(info.GetParamBool(9), partner.Flag9);
    TakeInfoValue(info.GetParamU32(11), partner.Value11);
    TakeInfoValue(info.GetParamBool(22), partner.AsksRecordingConsent);
    const auto videoChat = info.GetParamBool(27);
    if (videoChat.length && videoChat.value)
        params.SessionInformation.PartnerCapabilityFlags |= 1u << 8;
    TakeInfoValue(info.GetParamU32(15), params.PartnerPlatform1);
    TakeInfoValue(info.GetParamU32(16), params.PartnerPlatform2);
    TakeInfoValue(info.GetParamU32(12), partner.Value12);
    const auto mode = info.GetParamU32(14);
    if (mode.length)
        params.SetConnectionMode(mode.value);
}

} // namespace rdshared::login
