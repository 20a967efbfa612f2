// The keep-alive client's door to the master server: the login and register requests and the
// UDP connectivity request of the hole punching, each answer turned into a plain record that the
// caller's callback gets exactly once. What a request travels in is the master-connect handler's
// business; what the client does with an answer is the keep-alive client's.
#pragma once

#include "core/ProxyOptions.h"
#include "settings/MasterCommand.h"
#include "transport/ConnectionTables.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class MasterResponse;

namespace rdudp {

// Where this client can be reached by UDP, as the master sees it.
struct UdpConnectivity {
    static constexpr uint32_t kPortCount = 20;

    uint8_t notAvailable = 1;
    uint8_t segment1Value1 = 0;
    uint8_t segment1Value2 = 0;
    uint16_t segment1Value3 = 0;
    uint16_t segment2Value = 0;
    std::string address;
    std::vector<uint16_t> ports;
};

} // namespace rdudp
} // namespace rdhelper

namespace Rondelmark_ClientFunctions {

// Whole answer texts that the master sends instead of a normal answer.
inline constexpr const wchar_t* kAnswerUnknown = L"UNKNOWN";
inline constexpr const wchar_t* kAnswerBlocked = L"BLOCKED";
inline constexpr const wchar_t* kAnswerInvalidAttGuid = L"INVALIDATTGUID";
inline constexpr const wchar_t* kAnswerAttGuidVersionNotSupported = L"ATTGUIDVERSIONNOTSUPPORTED";
inline constexpr const wchar_t* kAnswerAttGuidBlocked = L"ATTGUIDBLOCKED";
inline constexpr const wchar_t* kAnswerNoKeepAliveServer = L"Error_NoKeepAliveServer";
inline constexpr const wchar_t* kAnswerRenewIGuid = L"RENEWIGUID";

class CMasterConnectorAsio {
public:
    using ConnectionProtocol = rdasiolib::ConnectionTables::ConnectionProtocol;
    using Proxy = std::optional<rdhelper::ProxyOptions>;
    using CommandBuilder = std::function<rdhelper::MasterCommand()>;

    enum LoginUserAnswer : int32_t {
        Login_UnexpectedWhatNow = -1,
        Login_Unknown = 0,
        Login_WaitForConnection = 1,
        Login_KeepAliveServerGiven = 2,
        Login_Blocked = 3,
        Login_InvalidAttGuid = 4,
        Login_AttGuidVersionNotSupported = 5,
        Login_AttGuidBlocked = 6,
        Login_MasterRequestFailed = 7,
        Login_NoKeepAliveServer = 10,
    };
    enum RegisterUserAnswer : int32_t {
        Register_NoID = 0,
        Register_Registered = 1,
        Register_RenewIGuid = 2,
        Register_InvalidAttGuid = 3,
        Register_AttGuidVersionNotSupported = 4,
        Register_AttGuidBlocked = 5,
        Register_MasterRequestFailed = 6,
    };

    // Answer tokens (counted from 1) of a login answer.
    static constexpr uint32_t kTokenWhatNow = 4;
    static constexpr uint32_t kTokenMasterServerName = 5;
    static constexpr uint32_t kTokenKeepAliveServer = 6;
    static constexpr uint32_t kTokenKeyChecksum = 7;
    static constexpr uint32_t kTokenUdpPingDestination1 = 12;
    static constexpr uint32_t kTokenUdpPingDestination2 = 13;
    static constexpr uint32_t kTokenDemoAvailable = 14;
    static constexpr uint32_t kTokenMasterClientID = 15;
    static constexpr uint32_t kTokenAlternativeKeepAliveServers = 22;

    struct LoginUserResponse {
        int32_t code = Login_UnexpectedWhatNow;
        std::string keepAliveServerHost;
        uint16_t keepAliveServerPort = 0;
        int32_t keyChecksum = 0;
        std::wstring udpPingDestination1;
        std::wstring udpPingDestination2;
        std::wstring masterServerName;
        int32_t demoAvailable = 0;
        int32_t masterClientID = 0;
        std::vector<std::wstring> alternativeKeepAliveServers;
    };
    struct RegisterUserResponse {
        int32_t code = Register_NoID;
        uint32_t clientID = 0;
        uint32_t clientIC = 0;
        int32_t midVersion = 0;
        std::wstring attractionGUID;
        uint32_t previousClientID = 0;
    };
    using LoginCallback = std::function<void(const LoginUserResponse&)>;
    using RegisterCallback = std::function<void(const RegisterUserResponse&)>;

    // Both go unencrypted; the callback runs once on the I/O worker.
    static void LoginUser(LoginCallback callback, ConnectionProtocol protocol, const Proxy& proxy);
    static void RegisterUser(RegisterCallback callback, ConnectionProtocol protocol, const Proxy& proxy,
                             uint32_t previousClientID);

    static LoginUserResponse HandleMasterResponseLogin(const rdhelper::MasterResponse& response);
    static RegisterUserResponse HandleMasterResponseRegister(const rdhelper::MasterResponse& response,
                                                             uint32_t previousClientID);

    // The request builders; each keeps the first value of a key.
    static rdhelper::MasterCommand CreateLoginUserCommand();
    static rdhelper::MasterCommand CreateRegisterUserCommand();
    static rdhelper::MasterCommand CreateNetworkRegisterUserCommand();
    static void AddMachineID(rdhelper::MasterCommand& command);

    // The process-wide builder slots; an empty slot means the base builder.
    static void SetLoginUserCommandBuilder(CommandBuilder builder);
    static void SetRegisterUserCommandBuilder(CommandBuilder builder);
    static void InstallRegisterUserBuilder();
};

class CMasterConnector {
public:
    using Callback = std::function<void(const rdhelper::rdudp::UdpConnectivity&)>;

    static void GetUDPConnectivity(uint32_t clientID, uint32_t threadID, Callback callback,
                                   CMasterConnectorAsio::ConnectionProtocol protocol,
                                   const CMasterConnectorAsio::Proxy& proxy);
    static rdhelper::rdudp::UdpConnectivity HandleUDPConnectivityResponse(const rdhelper::MasterResponse& response);
};

// A fresh braced GUID text in the setting "MIDInitiativeGUID".
void RenewInitiativeGUID();

} // namespace Rondelmark_ClientFunctions
