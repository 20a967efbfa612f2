// What a transport connection sees of the carrier that uses it: the carrier numbers, frames and
// parses the commands of one remote session; the connection hands it every received chunk and
// asks it for its kind and idle rules. The carriers of the command stream derive from these.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class ICmdBuffer;
class IConnection;
class RemoteSession;

class Carrier {
public:
    enum CarrierType : uint32_t { Type_Unknown = 0, Type_Tcp = 1, Type_Http = 2, Type_Udp = 3 };

    virtual ~Carrier() = default;

    virtual CarrierType GetType() const = 0;
    // True when an incoming TCP connection of this carrier may drop an idle line after 25 s.
    virtual bool UsesShortIdleTimeout() = 0;
    virtual void AddConnection(const std::shared_ptr<IConnection>& connection, uint32_t size) = 0;
    // Received bytes; the carrier parses them on its own strand.
    virtual void ReceiveData(const std::shared_ptr<ICmdBuffer>& bytes) = 0;
    // The peer's IPv4 address, first group in the high byte.
    virtual void SetRemoteIp(uint32_t address) = 0;
    // 0 while none is known.
    virtual uint32_t GetPeerAddress() const { return 0; }
    virtual void EndCarrier(bool graceful, std::function<void()> completion) = 0;
    // Nothing when the carrier does not hold the connection.
    virtual void RemoveConnection(const std::shared_ptr<IConnection>& connection) = 0;
    virtual bool IsEndSessionSent() const = 0;
    virtual bool IsEndSessionReceived() const = 0;
    virtual bool IsEndSessionComplete() const = 0;
    virtual std::shared_ptr<RemoteSession> GetRemoteSession() const = 0;

    // What the session's command handler hands to the carrier a command arrived on; carriers
    // that take part in these exchanges override them.
    virtual void ProcessDisconnect() {}
    virtual void ProcessEndSession(const rdhelper::CCommand& /*command*/) {}
    virtual void ProcessKeepAliveBeep() {}
    virtual void ProcessReconnectToSessionAnswer(const rdhelper::CCommand& /*command*/) {}
};

// The carriers that send numbered commands over a byte stream (TCP and HTTP).
class TcpCarrierBase : public Carrier {
public:
    using CompletionHandler = std::function<void(const boost::system::error_code&)>;
    using CompletionHandlers = std::vector<CompletionHandler>;
    using AckHandlers = std::vector<std::function<void(const boost::system::error_code&)>>;

    // Numbers, frames and queues the command on the carrier's connection, on the carrier's strand.
    virtual void SendCommand(const rdhelper::CCommand& command, CompletionHandlers completion, AckHandlers acks) = 0;
};

} // namespace rdasiolib
