// What the PLC flow and loss controls of a UDP connection use of that connection: sending their
// own control commands, queueing a cached packet again, counting into the connection's
// statistics, and closing it. The UDP connection implements it; tests record what is asked.
#pragma once

#include <cstdint>
#include <memory>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class IUdpCmdBuffer;

class IUdpControlConnection {
public:
    virtual ~IUdpControlConnection() = default;

    virtual uint64_t GetConnectionId() const = 0;
    // A control command of the controls' own, sent at once outside the numbered stream.
    virtual void SendCommandDirect(const rdhelper::CCommand& command) = 0;
    // A cached packet the partner asked for again: marked as a resend and queued ahead of normal
    // traffic. False when it was not queued: its resend still waits or is in flight, or the
    // resends queued hold as much as the send cache may.
    virtual bool ResendBuffer(const std::shared_ptr<IUdpCmdBuffer>& buffer) = 0;
    // A counter of the connection's UdpStatistics.
    virtual void AddStatistic(int counter, int amount) = 0;
    virtual bool IsStopping() const = 0;
    // Held by a pending timer handler; throws std::bad_weak_ptr when the connection has no shared
    // owner any more.
    virtual std::shared_ptr<void> KeepAlive() = 0;
    virtual void Close(bool graceful) = 0;
};

} // namespace rdasiolib
