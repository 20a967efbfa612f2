// What the three datagram layouts share: the content (a command's version 1 frame in a peekable
// stream buffer prepared to the buffer's capacity class), the resend mark and the two handlers.
// A layout adds its header fields and says how they join the content in the datagram's ranges.
// A buffer made by a factory also keeps the pool it goes back to and the room its handle is made
// in, so that handing it out and taking it back allocates nothing.
#pragma once

#include "network/PeekStreamBuf.h"
#include "transport/IUdpCmdBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rdasiolib {

class UdpCmdBufferPool;

class UdpCmdBuffer : public IUdpCmdBuffer {
public:
    // 1008 for a frame of at most 1008 bytes, else 65535.
    static uint32_t CapacityClassFor(std::size_t frameSize);

    explicit UdpCmdBuffer(uint32_t capacity);

    uint8_t* Prepare(std::size_t count) override;
    const uint8_t* Data() const override { return m_Content.Data(); }
    CmdStreamBuffer& GetStreamBuffer() override { return m_Content; }
    const CmdStreamBuffer& GetConstStreamBuffer() const override { return m_Content; }
    void Commit(std::size_t count) override;
    void Consume(std::size_t count) override;
    std::size_t Size() const override { return m_Content.Size() + HeaderSize(); }

    UdpMutableBuffers PrepareDatagram(std::size_t count) override;
    UdpConstBuffers DatagramData() const override;

    uint32_t GetCapacity() const override { return m_Capacity; }
    void Reset() final;
    uint16_t GetCCmdType() const override;
    uint16_t PeekCCmdType() override;
    const uint8_t* PeekCCmdBuffer(std::size_t count) override;
    void SetReceivedSize(std::size_t count) override;

    void SetHandlers(Handler completion, Handler ack) override;
    Handler& GetCompletionHandler() override { return m_Completion; }
    const Handler& GetCompletionHandler() const override { return m_Completion; }
    Handler& GetAckHandler() override { return m_Ack; }
    const Handler& GetAckHandler() const override { return m_Ack; }
    bool IsResend() const override { return m_Resend; }
    void SetResend(bool resend) override { m_Resend = resend; }

    // The pool the buffer goes back to when its handle's last reference goes; none for a buffer
    // made on its own, which is then freed. Set once, by the factory that made it.
    UdpCmdBufferPool* GetHomePool() const { return m_HomePool.get(); }
    void SetHomePool(std::shared_ptr<UdpCmdBufferPool> pool) { m_HomePool = std::move(pool); }
    // Where the buffer's handle and its reference counts live while it is handed out.
    static constexpr std::size_t kHandleRoomSize = 64;
    void* GetHandleRoom() { return m_HandleRoom; }

protected:
    virtual std::size_t HeaderSize() const = 0;
    virtual void AddHeader(UdpMutableBuffers& buffers) = 0;
    virtual void AddHeader(UdpConstBuffers& buffers) const = 0;
    // The content becomes exactly the command's version 1 frame.
    void AssignContent(const rdhelper::CCommand& command);

    // An assigned frame's payload starts on such a boundary: a copy to a misaligned destination
    // takes about twice as long. The content's room has that much more for it.
    static constexpr std::size_t kPayloadAlignment = 32;

private:
    friend class UdpCmdBufferPool;

    // The content, with the two whole-content steps of a round trip (a frame assigned, everything
    // dropped) done on the stream positions in place: through the general prepare, commit and
    // consume they cost a third of the round trip.
    class Content : public PeekStreamBuf {
    public:
        // The content becomes `frameSize` bytes to be written, placed so that the byte at
        // `alignedAt` lies on a kPayloadAlignment boundary.
        uint8_t* SetFrame(std::size_t frameSize, std::size_t alignedAt);
        // Empty, with the whole storage free.
        void Clear()
        {
            char* base = eback();
            setg(base, base, base);
            setp(base, base);
        }
    };

    // The prepared content bytes a peek may look at: the room handed out, or once a receive
    // completed, what the datagram brought.
    const uint8_t* PeekContent(std::size_t count);

    uint32_t m_Capacity;
    Content m_Content;
    std::size_t m_Peekable = 0;
    bool m_Resend = false;
    Handler m_Completion;
    Handler m_Ack;
    // Keeps the pool while the buffer lives, also after its factory has gone.
    std::shared_ptr<UdpCmdBufferPool> m_HomePool;
    alignas(std::max_align_t) unsigned char m_HandleRoom[kHandleRoomSize];
    // The next buffer down while this one lies in its pool's stack.
    UdpCmdBuffer* m_NextPooled = nullptr;
};

} // namespace rdasiolib
