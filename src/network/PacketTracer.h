// The four packet counters that a session's legacy data receiver and sender share through the
// record: plain values, used only on the thread that handles the session's transport.
#pragma once

#include <cstdint>

namespace rdnetwork {

class PacketTracer {
public:
    virtual ~PacketTracer() = default;
    virtual int32_t LastPacketReceived() const = 0;
    virtual void SetLastPacketReceived(int32_t id) = 0;
    virtual int32_t LastAckSent() const = 0;
    virtual void SetLastAckSent(int32_t id) = 0;
    virtual int32_t LastPacketSent() const = 0;
    virtual void SetLastPacketSent(int32_t id) = 0;
    virtual int32_t ResendRequestCount() const = 0;
    virtual void AddResendRequests(int32_t count) = 0;
};

class PacketTracerImpl : public PacketTracer {
public:
    int32_t LastPacketReceived() const override { return m_LastPacketReceived; }
    void SetLastPacketReceived(int32_t id) override { m_LastPacketReceived = id; }
    int32_t LastAckSent() const override { return m_LastAckSent; }
    void SetLastAckSent(int32_t id) override { m_LastAckSent = id; }
    int32_t LastPacketSent() const override { return m_LastPacketSent; }
    void SetLastPacketSent(int32_t id) override { m_LastPacketSent = id; }
    int32_t ResendRequestCount() const override { return m_ResendRequests; }
    void AddResendRequests(int32_t count) override { m_ResendRequests += count; }

private:
    int32_t m_LastPacketReceived = 0;
    int32_t m_LastAckSent = 0;
    int32_t m_LastPacketSent = 0;
    int32_t m_ResendRequests = 0;
};

} // namespace rdnetwork
