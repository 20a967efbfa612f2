// How every user holds a UDP command buffer: the handle forwards each operation to the buffer and,
// when its last reference goes, gives the buffer back to the pool it came from.
//
// The handle and its reference counts are made in room inside the buffer, so handing a buffer out
// allocates nothing. That room is still in use while the handle is destroyed, so the buffer goes
// back only once the shared pointer has released its storage (a weak reference to a handle would
// keep the buffer out until it goes too).
#pragma once

#include "transport/IUdpCmdBuffer.h"

#include <memory>

namespace rdasiolib {

class UdpCmdBuffer;

class UdpCmdBufferHandle final : public IUdpCmdBuffer {
public:
    // Owns the buffer from here on.
    static std::shared_ptr<IUdpCmdBuffer> Make(std::unique_ptr<UdpCmdBuffer> buffer);

    // Only Make makes handles; it is public for the shared pointer's construction.
    explicit UdpCmdBufferHandle(IUdpCmdBuffer& buffer) noexcept : m_Buffer(&buffer) {}
    UdpCmdBufferHandle(const UdpCmdBufferHandle&) = delete;
    UdpCmdBufferHandle& operator=(const UdpCmdBufferHandle&) = delete;

    uint8_t* Prepare(std::size_t count) override { return m_Buffer->Prepare(count); }
    const uint8_t* Data() const override { return m_Buffer->Data(); }
    CmdStreamBuffer& GetStreamBuffer() override { return m_Buffer->GetStreamBuffer(); }
    const CmdStreamBuffer& GetConstStreamBuffer() const override { return m_Buffer->GetConstStreamBuffer(); }
    void Commit(std::size_t count) override { m_Buffer->Commit(count); }
    void Consume(std::size_t count) override { m_Buffer->Consume(count); }
    std::size_t Size() const override { return m_Buffer->Size(); }

    UdpMutableBuffers PrepareDatagram(std::size_t count) override { return m_Buffer->PrepareDatagram(count); }
    UdpConstBuffers DatagramData() const override { return m_Buffer->DatagramData(); }
    int GetPoolIndex() const override { return m_Buffer->GetPoolIndex(); }
    uint32_t GetCapacity() const override { return m_Buffer->GetCapacity(); }
    void Assign(const rdhelper::CCommand& command) override { m_Buffer->Assign(command); }
    void Reset() override { m_Buffer->Reset(); }
    void ResetHeader() override { m_Buffer->ResetHeader(); }
    uint16_t GetCCmdType() const override { return m_Buffer->GetCCmdType(); }
    uint16_t PeekCCmdType() override { return m_Buffer->PeekCCmdType(); }
    const uint8_t* PeekCCmdBuffer(std::size_t count) override { return m_Buffer->PeekCCmdBuffer(count); }
    void SetReceivedSize(std::size_t count) override { m_Buffer->SetReceivedSize(count); }
    UdpPacketNumber GetPacketNumber() const override { return m_Buffer->GetPacketNumber(); }
    void SetPacketNumber(const UdpPacketNumber& number) override { m_Buffer->SetPacketNumber(number); }
    UdpPacketNumber GetAckNumber() const override { return m_Buffer->GetAckNumber(); }
    void SetAckNumber(const UdpPacketNumber& number) override { m_Buffer->SetAckNumber(number); }
    bool IsProtected() const override { return m_Buffer->IsProtected(); }
    void SetProtectedNumber(const UdpPacketNumber& number) override { m_Buffer->SetProtectedNumber(number); }
    uint8_t GetDeliveryFlags() const override { return m_Buffer->GetDeliveryFlags(); }
    void AddDeliveryFlags(uint8_t flags) override { m_Buffer->AddDeliveryFlags(flags); }
    bool CheckTag(uint16_t tag) const override { return m_Buffer->CheckTag(tag); }
    void SetTag(uint16_t tag) override { m_Buffer->SetTag(tag); }
    uint16_t GetTag() const override { return m_Buffer->GetTag(); }
    void SetHandlers(Handler completion, Handler ack) override { m_Buffer->SetHandlers(std::move(completion), std::move(ack)); }
    Handler& GetCompletionHandler() override { return m_Buffer->GetCompletionHandler(); }
    const Handler& GetCompletionHandler() const override { return m_Buffer->GetCompletionHandler(); }
    Handler& GetAckHandler() override { return m_Buffer->GetAckHandler(); }
    const Handler& GetAckHandler() const override { return m_Buffer->GetAckHandler(); }
    bool IsResend() const override { return m_Buffer->IsResend(); }
    void SetResend(bool resend) override { m_Buffer->SetResend(resend); }

private:
    IUdpCmdBuffer* m_Buffer;
};

} // namespace rdasiolib
