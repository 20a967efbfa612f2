// The commands the two logins of a session exchange, and the two parsers of partner data that
// every login needs before it authenticates: the version greeting and the information command.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

struct PartnerLoginInfo;
class CConnectParam;

namespace login {

// Command types of class 4 between the logins.
constexpr uint8_t CmdAuthenticate = 5;
constexpr uint8_t CmdConnectionMode = 13;
constexpr uint8_t CmdPartnerNotice = 47;
constexpr uint8_t CmdInfo = 49;
constexpr uint8_t CmdNegotiateVersion = 53;

// Commands to the local processes.
constexpr uint8_t IpcClassSession = 2;
constexpr uint8_t IpcIncomingConnection = 1;
constexpr uint8_t IpcSessionInformation = 3;
constexpr uint8_t IpcTerminate = 4;
constexpr uint8_t IpcClassControl = 1;
constexpr uint8_t IpcStatusText = 7;

constexpr uint32_t SendClassLogin = 136;
constexpr uint32_t SendClassControllingInfo = 128;
constexpr uint32_t DestinationService = 1;
constexpr uint32_t DestinationGUI = 2;

constexpr int ProtocolMajor = 10;
constexpr int ProtocolMinor = 0;
constexpr std::size_t GreetingLength = 12;
// Partners below this major version skip the information commands.
constexpr int InfoMinimumMajor = 5;

// Results of a greeting: 2 accepted, 1 protocol error, 0 a partner of the old RFB product.
enum GreetingResult : int { GreetingOld = 0, GreetingError = 1, GreetingOk = 2 };

// "RD %03d.%03d" padded with zero bytes to 12.
std::string FormatVersionGreeting(int major, int minor);
// Parses a greeting parameter of exactly 12 bytes; any other length is an error.
GreetingResult ParseVersionGreeting(const uint8_t* bytes, std::size_t length, int& major, int& minor);

// The incoming side's reading of the controlling side's information command into the
// connection parameters. `fileTransferModule` says whether mode 1 with parameter 21 becomes 10.
void ReadControllingInfo(const rdhelper::BCommand& info, CConnectParam& params, bool fileTransferModule);

// The controlling side's reading of the incoming side's information command.
void ReadIncomingInfo(const rdhelper::BCommand& info, CConnectParam& params);

} // namespace login
} // namespace rdshared
