// The byte side of the UDP command buffer doubles: their content lives in one command stream
// buffer, with no header in front of it; the header operations of the numbered layouts keep
// nothing.
#pragma once

#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"

#include <cstddef>
#include <cstdint>

namespace rdtest {

class StreamUdpCmdBuffer : public rdasiolib::IUdpCmdBuffer {
public:
    uint8_t* Prepare(std::size_t count) override { return m_Stream.Prepare(count); }
    const uint8_t* Data() const override { return m_Stream.Data(); }
    rdasiolib::CmdStreamBuffer& GetStreamBuffer() override { return m_Stream; }
    const rdasiolib::CmdStreamBuffer& GetConstStreamBuffer() const override { return m_Stream; }
    void Commit(std::size_t count) override { m_Stream.Commit(count); }
    void Consume(std::size_t count) override { m_Stream.Consume(count); }
    std::size_t Size() const override { return m_Stream.Size(); }

    rdasiolib::UdpMutableBuffers PrepareDatagram(std::size_t count) override
    {
        rdasiolib::UdpMutableBuffers buffers;
        buffers.Add(m_Stream.Prepare(count), count);
        return buffers;
    }
    rdasiolib::UdpConstBuffers DatagramData() const override
    {
        rdasiolib::UdpConstBuffers buffers;
        buffers.Add(m_Stream.Data(), m_Stream.Size());
        return buffers;
    }
    int GetPoolIndex() const override { return 0; }
    uint32_t GetCapacity() const override { return kLargeCapacity; }
    void Assign(const rdhelper::CCommand&) override {}
    void Reset() override {}
    void ResetHeader() override {}
    uint16_t PeekCCmdType() override { return 0; }
    const uint8_t* PeekCCmdBuffer(std::size_t) override { return nullptr; }
    void SetReceivedSize(std::size_t) override {}
    void SetPacketNumber(const rdasiolib::UdpPacketNumber&) override {}
    rdasiolib::UdpPacketNumber GetAckNumber() const override { return {0, true}; }
    void SetAckNumber(const rdasiolib::UdpPacketNumber&) override {}
    bool IsProtected() const override { return false; }
    void SetProtectedNumber(const rdasiolib::UdpPacketNumber&) override {}
    void AddDeliveryFlags(uint8_t) override {}
    bool CheckTag(uint16_t tag) const override { return tag == m_Tag; }
    void SetTag(uint16_t tag) override { m_Tag = tag; }
    uint16_t GetTag() const override { return m_Tag; }
    void SetHandlers(Handler completion, Handler ack) override
    {
        m_Completion = std::move(completion);
        m_Ack = std::move(ack);
    }
    Handler& GetCompletionHandler() override { return m_Completion; }
    const Handler& GetCompletionHandler() const override { return m_Completion; }
    Handler& GetAckHandler() override { return m_Ack; }
    const Handler& GetAckHandler() const override { return m_Ack; }

protected:
    rdasiolib::CmdStreamBuffer m_Stream;
    uint16_t m_Tag = 0;
    Handler m_Completion;
    Handler m_Ack;
};

} // namespace rdtest
