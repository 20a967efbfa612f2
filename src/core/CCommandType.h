// The numbers of the transport command types with the names log lines give them, and the two
// small enumerations of the carriers (kind and connection protocol) with their log texts.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {

// Type numbers of transport commands (CCommand). Numbers not listed here are still framed and
// carried; they just have no name.
enum CCommandType : uint16_t {
    CMD_IDENTIFY = 10,
    CMD_REQUESTCONNECT = 11,
    CMD_DISCONNECT = 13,
    CMD_RDCONNECTIONFAILED = 15,
    CMD_PING = 16,
    CMD_PINGOK = 17,
    CMD_MASTERCOMMAND = 18,
    CMD_MASTERRESPONSE = 19,
    CMD_NOPARTNERCONNECT = 21,
    CMD_CONNECTTOWAITINGTHREAD = 22,
    CMD_SESSIONMODE = 23,
    CMD_REQUESTROUTINGSESSION = 24,
    CMD_TIMEOUT = 25,
    CMD_KEEPALIVEBEEP = 27,
    CMD_MASTERCOMMAND_ENCRYPTED = 29,
    CMD_MASTERRESPONSE_ENCRYPTED = 30,
    CMD_REQUESTRECONNECT = 31,
    CMD_STARTLOGGING = 33,
    CMD_KEEPALIVEREQUEST = 35,
    CMD_OK = 36,
    CMD_FAILED = 37,
    CMD_REQUESTKEEPALIVE2 = 40,
    CMD_DISCONNECT_SWITCHEDTOUDP = 41,
    CMD_SENDMODE_UDP = 42,
    CMD_KEEPALIVEREQUEST_ANSWER = 43,
    CMD_ROUTE_CMD_TO_CLIENT = 44,
    CMD_NEW_MASTERLOGIN = 45,
    CMD_BUDDY = 46,
    CMD_BUDDY_ENCRYPTED = 49,
    CMD_REQUESTROUTE_BUDDY = 50,
    CMD_REQUESTROUTE_ENCRYPTED = 52,
    CMD_ENDSESSION = 53,
    CMD_SESSIONID = 54,
    CMD_RECONNECT_TO_SESSION = 55,
    CMD_RECONNECT_TO_SESSION_ANSWER = 56,
    CMD_MEETING_CONTROL = 57,
    CMD_CARRIER_SWITCH = 58,
    CMD_MEETING_AUTHENTICATION = 59,
    CMD_ROUTERCMD = 60,
    CMD_PARTNERRECONNECT = 61,
    CMD_CONGESTION_CONTROL = 62,
    CMD_ACK = 63,
    CMD_BANDWIDTH_TEST = 64,
    CMD_UDPPING = 71,
    CMD_REQUEST_UDP_TO_ROUTER = 72,
    CMD_DATA = 90,
    CMD_DATA2 = 91,
    CMD_DATA_ENCRYPTED = 92,
    CMD_REQUESTENCRYPTION = 93,
    CMD_CONFIRMENCRYPTION = 94,
    CMD_ENCRYPTIONREQUESTFAILED = 95,
    CMD_REQUESTNOENCRYPTION = 96,
    CMD_UDPFLOWCONTROL = 97,
    CMD_DATA3 = 98,
    CMD_DATA3_ENCRYPTED = 99,
    CMD_DATA3_RESENDPACKETS = 100,
    CMD_DATA3_ACKPACKET = 101,
    CMD_DATA4 = 106,
    CMD_DATA_STREAM = 107,
    CMD_UDP_HEARTBEAT = 108,
    CMD_DATA_DIRECTED = 109,
    CMD_UDP_RESENDPACKETS = 110,
    CMD_UDP_ACKPACKETS = 111,
    CMD_UDP_PROTECTEDCCOMMAND = 112,
    CMD_UDP_FLUSHSENDBUFFER = 113,
    CMD_REQUESTENCRYPTION2 = 114,
};

enum class CarrierType : int32_t {
    None = 0,
    Router = 1,
    UdpToPartner = 2,
    UdpToRouter = 3,
};

// Connection protocol of a carrier.
enum class CarrierProtocol : int32_t {
    Tcp = 0,
    Http = 1,
    HttpFast = 2,
    Udp = 3,
    Port443 = 4,
};

// The CMD_ name of a named type, the decimal number of any other.
std::wstring GetCCommandName(uint16_t type);
// "???" for a value outside the enumeration.
std::wstring CarrierTypeName(CarrierType type);
std::wstring CarrierProtocolName(CarrierProtocol protocol);

} // namespace rdhelper
