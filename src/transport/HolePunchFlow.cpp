#include "transport/HolePunchFlow.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "session/HelperFuncs.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/IUdpSocket.h"
#include "transport/UdpPingPacket.h"

#include <boost/asio/ip/address.hpp>
#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {

namespace {

using Event = IHolePunchFlowTarget::Event;

void LogInfo(const wchar_t* text) { RD_LOG(rdhelper::LogLevel::Info, text); }

void SendKind(uint8_t kind, IHolePunchFlowTarget& target) { SendFlow(UdpFlowMessage(kind), target); }

// The connection keeps the larger of its size and the tested length plus the record.
void RaiseDatagramSize(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    target.GetConnection().SetMaxPayload(uint32_t(message.GetValue()) + kMtuTestOverhead);
}

void HandlePunchInit(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    target.GetConnection().SetPeerValue(int32_t(message.GetWord()));
    target.SetPartnerConnectionNumber(message.GetWord());
    target.SetPartnerConnectivityByte2(message.GetByteB());
    target.SendUDPPunches(message);
    if (target.TakeAnswer(UdpFlowMessage::UDPFLOW_PUNCHINIT_ANSWER))
        target.SendConnectivityFlow(UdpFlowMessage::UDPFLOW_PUNCHINIT_ANSWER);
}

void HandlePunchInitAnswer(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    target.GetConnection().SetPeerValue(int32_t(message.GetWord()));
    target.SetPartnerConnectionNumber(message.GetWord());
    target.SendUDPPunches(message);
    if (target.IsPunching() && target.TakeAnswer(UdpFlowMessage::UDPFLOW_PUNCHAGAIN))
        target.SendConnectivityFlow(UdpFlowMessage::UDPFLOW_PUNCHAGAIN);
}

// The endpoint that the partner's punch reached: from now on every datagram goes there.
void HandlePunchReceived(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    const std::string text = message.GetAddressText();
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
    if (error) {
        if (target.AdmitInputLine())
            RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"UHP.HandlePunchReceived: invalid address '%1%' (%2%)") %
                                                    AddressLogField(text) % rdhelper::Utf82WString(error.message()));
        return;
    }
    if (!address.is_v4()) {
        if (target.AdmitInputLine())
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"UHP.HandlePunchReceived: skipping address %1%, only IPv4 is punched") %
                       AddressLogField(text));
        return;
    }
    IUdpSocket* socket = target.GetConnection().GetSocket();
    if (!socket)
        return;
    socket->GetRemoteEndpoint() = IUdpSocket::Endpoint(address, message.GetFirstPort());
    SendMtuTests(target);
}

void HandleMtuTestReceived(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    RaiseDatagramSize(message, target);
    if (!target.IsInitiator()) {
        if (!target.TakeAnswer(UdpFlowMessage::UDPFLOW_UDPSENDPOSSIBLE))
            return;
        LogInfo(L"send UDPFLOW_UDPSENDPOSSIBLE");
        SendKind(UdpFlowMessage::UDPFLOW_UDPSENDPOSSIBLE, target);
        return;
    }
    if (target.IsPunching() && target.AdmitInputLine())
        RD_LOG(rdhelper::LogLevel::Warning, L"Got mtu test response before punch.");
    if (!target.IsSendPossible() && target.IsReceivePossible()) {
        LogInfo(L"send UDPFLOW_UDP_PREPARE_SWITCHTOUDP");
        SendKind(UdpFlowMessage::UDPFLOW_UDP_PREPARE_SWITCHTOUDP, target);
    }
    target.Fire(Event::PartnerCanReceive);
}

void HandleUdpSendPossible(IHolePunchFlowTarget& target)
{
    if (target.IsSendPossible() && !target.IsReceivePossible()) {
        LogInfo(L"send UDPFLOW_UDP_PREPARE_SWITCHTOUDP 2");
        SendKind(UdpFlowMessage::UDPFLOW_UDP_PREPARE_SWITCHTOUDP, target);
    }
    target.Fire(Event::PartnerCanSend);
}

void HandlePrepareSwitchToUdp(IHolePunchFlowTarget& target)
{
    LogInfo(L"UDP prepare switch received");
    target.SetSwitchPrepared();
    target.Fire(Event::Succeeded);
}

void HandleDisconnectSwitchedToUdp(IHolePunchFlowTarget& target)
{
    LogInfo(L"UDPFLOW_DISCONNECT_SWITCHEDTOUDP received from partner");
    target.SetPartnerSwitched();
    target.Fire(Event::Succeeded);
}

UdpFlowMessage MakeHandshake(uint8_t kind, uint8_t version, IHolePunchFlowTarget& target)
{
    UdpFlowMessage message(kind);
    message.SetWord(target.GetFeatureFlags());
    message.SetLocalConnectionNumber(target.GetConnection().GetOutgoingConnectionNumber());
    message.SetByteA(version);
    return message;
}

} // namespace

void HandleFlow(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    switch (message.GetKind()) {
    case UdpFlowMessage::UDPFLOW_REQUESTUDP:
        target.Fire(Event::ReceivedRequestUdp);
        break;
    case UdpFlowMessage::UDPFLOW_PUNCHINIT:
        HandlePunchInit(message, target);
        break;
    case UdpFlowMessage::UDPFLOW_PUNCHINIT_ANSWER:
        HandlePunchInitAnswer(message, target);
        break;
    case UdpFlowMessage::UDPFLOW_PUNCHAGAIN:
        target.SendUDPPunches(message);
        break;
    case UdpFlowMessage::UDPFLOW_PUNCHRECEIVED:
        HandlePunchReceived(message, target);
        break;
    case UdpFlowMessage::UDPFLOW_MTUTESTRECEIVED:
        HandleMtuTestReceived(message, target);
        break;
    case UdpFlowMessage::UDPFLOW_UDPSENDPOSSIBLE:
        HandleUdpSendPossible(target);
        break;
    case UdpFlowMessage::UDPFLOW_UDP_PREPARE_SWITCHTOUDP:
        HandlePrepareSwitchToUdp(target);
        break;
    case UdpFlowMessage::UDPFLOW_DISCONNECT_SWITCHEDTOUDP:
        HandleDisconnectSwitchedToUdp(target);
        break;
    case UdpFlowMessage::UDPFLOW_HANDSHAKE:
        ProcessHandshake(message, target);
        break;
    case UdpFlowMessage::UDPFLOW_HANDSHAKE2:
        ProcessHandshake2(message, target);
        break;
    default:
        target.DropInput((boost::wformat(L"UHP.HandleFlow unhandled flow %1%!") % int(message.GetKind())).str(),
                         rdhelper::LogLevel::Warning);
        break;
    }
}

std::wstring AddressLogField(const std::string& text)
{
    return rdclientbase::HelperFuncs::LogField(rdhelper::Utf82WString(text), UdpFlowMessage::kMaxLocalAddressesLength);
}

void ApplyHandshake(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    EmergingUdpConnection& connection = target.GetConnection();
    connection.SetProtocolVersion(message.GetByteA());
    connection.ApplyPartnerFlags(message.GetWord());
    connection.SetExpectedConnectionNumber(message.GetLocalConnectionNumber());
}

void SendHandshake(IHolePunchFlowTarget& target)
{
    SendFlow(MakeHandshake(UdpFlowMessage::UDPFLOW_HANDSHAKE, uint8_t(target.GetPingVersionSetting()), target), target);
}

void ProcessHandshake(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    LogInfo(L"ProcessHandshake");
    ApplyHandshake(message, target);
    EmergingUdpConnection& connection = target.GetConnection();
    const int32_t agreed = std::min<int32_t>(connection.GetProtocolVersion(), target.GetPingVersionSetting());
    connection.SetProtocolVersion(uint8_t(agreed));
    SendFlow(MakeHandshake(UdpFlowMessage::UDPFLOW_HANDSHAKE2, connection.GetProtocolVersion(), target), target);
    target.Fire(Event::FirstHandshakeHandled);
}

void ProcessHandshake2(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    LogInfo(L"ProcessHandshake2");
    ApplyHandshake(message, target);
    EmergingUdpConnection& connection = target.GetConnection();
    if (int32_t(connection.GetProtocolVersion()) > target.GetPingVersionSetting())
        connection.SetProtocolVersion(0);
    target.Fire(Event::SecondHandshakeHandled);
}

void SendFlow(const UdpFlowMessage& message, IHolePunchFlowTarget& target)
{
    target.GetConnection().SendCommand(message.ToCommand());
}

rdudpsm::NextPacket::SendTask MakeMtuTestTask(uint16_t length, IHolePunchFlowTarget& target)
{
    EmergingUdpConnection& connection = target.GetConnection();
    UdpPingPacket test(UdpPingPacket::kMtuTest);
    test.SetSenderId(target.GetClientId());
    test.SetConnectionIdentifier(connection.GetConnectionId());
    test.SetLength(length);
    rdudpsm::NextPacket::SendTask task;
    task.packet = connection.MakeDatagram(test.ToCommand(length));
    if (IUdpSocket* socket = connection.GetSocket())
        task.destination = socket->GetRemoteEndpoint();
    return task;
}

void SendMtuTests(IHolePunchFlowTarget& target)
{
    auto queue = std::make_shared<rdudpsm::SendQueue>();
    queue->push_back(MakeMtuTestTask(kMtuTestSmall, target));
    queue->push_back(MakeMtuTestTask(kMtuTestLarge, target));
    target.StartSending(queue);
}

} // namespace rdasiolib
