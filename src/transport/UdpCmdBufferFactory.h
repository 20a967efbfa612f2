// The makers of a UDP connection's command buffers. Each factory recycles its buffers through
// three pools (one per datagram layout), each split into a small stack (capacity 1008) and a large
// one (65535) so that control datagrams never hold 64 KiB; a pool keeps at most 32 MiB less one
// byte and frees what comes back beyond that. The legacy factory makes legacy datagrams, the PLC
// factory PLC ones (protected ones for meeting control). Buffers are handed out in handles.
//
// A handle does not hold its factory: every buffer keeps its pool instead, so a buffer handed out
// costs no reference count of the factory. When the factory goes, its pools free what they hold
// and every buffer that comes back later; the last buffer to go frees its pool.
#pragma once

#include "transport/IUdpCmdBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rdasiolib {

class UdpCmdBuffer;
class UdpStatistics;

class UdpCmdBufferPool {
public:
    // Pooled bytes are counted by capacity class; at or below this a returned buffer is kept.
    static constexpr uint64_t kMaxPooledBytes = (uint64_t{1} << 25) - 1;

    UdpCmdBufferPool();
    ~UdpCmdBufferPool();
    UdpCmdBufferPool(const UdpCmdBufferPool&) = delete;
    UdpCmdBufferPool& operator=(const UdpCmdBufferPool&) = delete;

    // The most recently returned buffer of the size's class, or null.
    std::unique_ptr<UdpCmdBuffer> Take(std::size_t size);
    // The buffer must have been reset. One the pool does not keep comes back, to be freed by the
    // caller once the lock is released (it may hold the pool's last reference).
    std::unique_ptr<UdpCmdBuffer> Put(std::unique_ptr<UdpCmdBuffer> buffer);
    uint64_t GetPooledBytes() const;
    // The factory has gone: the pooled buffers are freed, and so is every buffer put from now on.
    void Close();

private:
    // Held for a push or a pop (no buffer is freed under it): a spin lock costs one atomic update
    // per hold where a mutex costs two, which a buffer's round trip pays twice.
    class SpinMutex {
    public:
        void lock() noexcept
        {
            while (m_Held.exchange(true, std::memory_order_acquire))
                WaitUntilFree();
        }
        void unlock() noexcept { m_Held.store(false, std::memory_order_release); }

    private:
        [[gnu::cold, gnu::noinline]] void WaitUntilFree() noexcept;

        std::atomic<bool> m_Held{false};
    };

    // Linked through the buffers themselves, so that keeping one allocates nothing.
    struct Stack {
        UdpCmdBuffer* top = nullptr;
        uint64_t count = 0;
    };
    static void FreeAll(UdpCmdBuffer* top);

    mutable SpinMutex m_Mutex;
    Stack m_Small;
    Stack m_Large;
    bool m_Closed = false;
};

class UdpCmdBufferFactory : public std::enable_shared_from_this<UdpCmdBufferFactory> {
public:
    static constexpr int kPoolCount = 3;
    // The size a receive buffer is taken for: always the large class.
    static constexpr std::size_t kReceiveTakeSize = 32768;

    // The statistics (counting new buffers) outlive every call that makes a buffer.
    explicit UdpCmdBufferFactory(UdpStatistics& statistics);
    virtual ~UdpCmdBufferFactory();
    UdpCmdBufferFactory(const UdpCmdBufferFactory&) = delete;
    UdpCmdBufferFactory& operator=(const UdpCmdBufferFactory&) = delete;

    // Throw std::bad_weak_ptr while the factory is not owned by a shared pointer (also while it is
    // being destroyed).
    std::shared_ptr<IUdpCmdBuffer> GetBufferForCommand(const rdhelper::CCommand& command);
    std::shared_ptr<IUdpCmdBuffer> GetReceiveBuffer();
    // Only the handle calls this, when its last reference goes: the buffer is reset and pooled
    // again, or freed.
    static void ReturnBuffer(std::unique_ptr<UdpCmdBuffer> buffer) noexcept;

    const UdpCmdBufferPool& GetPool(int index) const { return *m_Pools.at(static_cast<std::size_t>(index)); }

protected:
    virtual std::unique_ptr<UdpCmdBuffer> CreateBuffer(const rdhelper::CCommand& command) = 0;
    virtual std::unique_ptr<UdpCmdBuffer> CreateEmptyBuffer() = 0;
    virtual int GetPoolIndexForType(uint16_t type) const = 0;

private:
    // Throws std::bad_weak_ptr unless the factory is owned by a shared pointer.
    void CheckShared()
    {
        if (!m_SelfKept.load(std::memory_order_acquire) || m_Self.expired())
            KeepSelf();
    }
    [[gnu::cold]] void KeepSelf();
    // A new buffer joins the pool of its layout.
    std::unique_ptr<UdpCmdBuffer> AdoptNew(std::unique_ptr<UdpCmdBuffer> buffer);

    std::array<std::shared_ptr<UdpCmdBufferPool>, kPoolCount> m_Pools;
    UdpStatistics& m_Statistics;
    // A copy of the weak self-reference, kept by the first call that finds it set: checking
    // whether it expired is then a load, where taking a shared reference per buffer would be two
    // atomic updates.
    std::atomic<bool> m_SelfKept{false};
    std::mutex m_SelfMutex;
    std::weak_ptr<UdpCmdBufferFactory> m_Self;
};

class UdpCmdBufferFactoryLegacy : public UdpCmdBufferFactory {
public:
    using UdpCmdBufferFactory::UdpCmdBufferFactory;

protected:
    std::unique_ptr<UdpCmdBuffer> CreateBuffer(const rdhelper::CCommand& command) override;
    std::unique_ptr<UdpCmdBuffer> CreateEmptyBuffer() override;
    int GetPoolIndexForType(uint16_t type) const override;
};

class UdpCmdBufferFactoryPlc : public UdpCmdBufferFactory {
public:
    using UdpCmdBufferFactory::UdpCmdBufferFactory;

protected:
    std::unique_ptr<UdpCmdBuffer> CreateBuffer(const rdhelper::CCommand& command) override;
    std::unique_ptr<UdpCmdBuffer> CreateEmptyBuffer() override;
    int GetPoolIndexForType(uint16_t type) const override;
};

} // namespace rdasiolib
