#include "core/CCommandType.h"

namespace rdhelper {

std::wstring GetCCommandName(uint16_t type)
{
    switch (type) {
    case CMD_IDENTIFY: return L"CMD_IDENTIFY";
    case CMD_REQUESTCONNECT: return L"CMD_REQUESTCONNECT";
    case CMD_DISCONNECT: return L"CMD_DISCONNECT";
    case CMD_RDCONNECTIONFAILED: return L"CMD_RDCONNECTIONFAILED";
    case CMD_PING: return L"CMD_PING";
    case CMD_PINGOK: return L"CMD_PINGOK";
    case CMD_MASTERCOMMAND: return L"CMD_MASTERCOMMAND";
    case CMD_MASTERRESPONSE: return L"CMD_MASTERRESPONSE";
    case CMD_NOPARTNERCONNECT: return L"CMD_NOPARTNERCONNECT";
    case CMD_CONNECTTOWAITINGTHREAD: return L"CMD_CONNECTTOWAITINGTHREAD";
    case CMD_SESSIONMODE: return L"CMD_SESSIONMODE";
    case CMD_REQUESTROUTINGSESSION: return L"CMD_REQUESTROUTINGSESSION";
    case CMD_TIMEOUT: return L"CMD_TIMEOUT";
    case CMD_KEEPALIVEBEEP: return L"CMD_KEEPALIVEBEEP";
    case CMD_MASTERCOMMAND_ENCRYPTED: return L"CMD_MASTERCOMMAND_ENCRYPTED";
    case CMD_MASTERRESPONSE_ENCRYPTED: return L"CMD_MASTERRESPONSE_ENCRYPTED";
    case CMD_REQUESTRECONNECT: return L"CMD_REQUESTRECONNECT";
    case CMD_STARTLOGGING: return L"CMD_STARTLOGGING";
    case CMD_KEEPALIVEREQUEST: return L"CMD_KEEPALIVEREQUEST";
    case CMD_OK: return L"CMD_OK";
    case CMD_FAILED: return L"CMD_FAILED";
    case CMD_REQUESTKEEPALIVE2: return L"CMD_REQUESTKEEPALIVE2";
    case CMD_DISCONNECT_SWITCHEDTOUDP: return L"CMD_DISCONNECT_SWITCHEDTOUDP";
    case CMD_SENDMODE_UDP: return L"CMD_SENDMODE_UDP";
    case CMD_KEEPALIVEREQUEST_ANSWER: return L"CMD_KEEPALIVEREQUEST_ANSWER";
    case CMD_ROUTE_CMD_TO_CLIENT: return L"CMD_ROUTE_CMD_TO_CLIENT";
    case CMD_NEW_MASTERLOGIN: return L"CMD_NEW_MASTERLOGIN";
    case CMD_BUDDY: return L"CMD_BUDDY";
    case CMD_BUDDY_ENCRYPTED: return L"CMD_BUDDY_ENCRYPTED";
    case CMD_REQUESTROUTE_BUDDY: return L"CMD_REQUESTROUTE_BUDDY";
    case CMD_REQUESTROUTE_ENCRYPTED: return L"CMD_REQUESTROUTE_ENCRYPTED";
    case CMD_ENDSESSION: return L"CMD_ENDSESSION";
    case CMD_SESSIONID: return L"CMD_SESSIONID";
    case CMD_RECONNECT_TO_SESSION: return L"CMD_RECONNECT_TO_SESSION";
    case CMD_RECONNECT_TO_SESSION_ANSWER: return L"CMD_RECONNECT_TO_SESSION_ANSWER";
    case CMD_MEETING_CONTROL: return L"CMD_MEETING_CONTROL";
    case CMD_CARRIER_SWITCH: return L"CMD_CARRIER_SWITCH";
    case CMD_MEETING_AUTHENTICATION: return L"CMD_MEETING_AUTHENTICATION";
    case CMD_ROUTERCMD: return L"CMD_ROUTERCMD";
    case CMD_PARTNERRECONNECT: return L"CMD_PARTNERRECONNECT";
    case CMD_CONGESTION_CONTROL: return L"CMD_CONGESTION_CONTROL";
    case CMD_ACK: return L"CMD_ACK";
    case CMD_BANDWIDTH_TEST: return L"CMD_BANDWIDTH_TEST";
    case CMD_UDPPING: return L"CMD_UDPPING";
    case CMD_REQUEST_UDP_TO_ROUTER: return L"CMD_REQUEST_UDP_TO_ROUTER";
    case CMD_DATA: return L"CMD_DATA";
    case CMD_DATA2: return L"CMD_DATA2";
    case CMD_DATA_ENCRYPTED: return L"CMD_DATA_ENCRYPTED";
    case CMD_REQUESTENCRYPTION: return L"CMD_REQUESTENCRYPTION";
    case CMD_CONFIRMENCRYPTION: return L"CMD_CONFIRMENCRYPTION";
    case CMD_ENCRYPTIONREQUESTFAILED: return L"CMD_ENCRYPTIONREQUESTFAILED";
    case CMD_REQUESTNOENCRYPTION: return L"CMD_REQUESTNOENCRYPTION";
    case CMD_UDPFLOWCONTROL: return L"CMD_UDPFLOWCONTROL";
    case CMD_DATA3: return L"CMD_DATA3";
    case CMD_DATA3_ENCRYPTED: return L"CMD_DATA3_ENCRYPTED";
    case CMD_DATA3_RESENDPACKETS: return L"CMD_DATA3_RESENDPACKETS";
    case CMD_DATA3_ACKPACKET: return L"CMD_DATA3_ACKPACKET";
    case CMD_DATA4: return L"CMD_DATA4";
    case CMD_DATA_STREAM: return L"CMD_DATA_STREAM";
    case CMD_UDP_HEARTBEAT: return L"CMD_UDP_HEARTBEAT";
    case CMD_DATA_DIRECTED: return L"CMD_DATA_DIRECTED";
    case CMD_UDP_RESENDPACKETS: return L"CMD_UDP_RESENDPACKETS";
    case CMD_UDP_ACKPACKETS: return L"CMD_UDP_ACKPACKETS";
    case CMD_UDP_PROTECTEDCCOMMAND: return L"CMD_UDP_PROTECTEDCCOMMAND";
    case CMD_UDP_FLUSHSENDBUFFER: return L"CMD_UDP_FLUSHSENDBUFFER";
    case CMD_REQUESTENCRYPTION2: return L"CMD_REQUESTENCRYPTION2";
    default: return std::to_wstring(type);
    }
}

std::wstring CarrierTypeName(CarrierType type)
{
    switch (type) {
    case CarrierType::None: return L"None";
    case CarrierType::Router: return L"Router";
    case CarrierType::UdpToPartner: return L"UdpToPartner";
    case CarrierType::UdpToRouter: return L"UdpToRouter";
    }
    return L"???";
}

std::wstring CarrierProtocolName(CarrierProtocol protocol)
{
    switch (protocol) {
    case CarrierProtocol::Tcp: return L"Tcp";
    case CarrierProtocol::Http: return L"Http";
    case CarrierProtocol::HttpFast: return L"HttpFast";
    case CarrierProtocol::Udp: return L"UDP";
    case CarrierProtocol::Port443: return L"Port443";
    }
    return L"???";
}

} // namespace rdhelper
