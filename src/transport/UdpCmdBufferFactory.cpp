#include "transport/UdpCmdBufferFactory.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "transport/UdpCmdBufferHandle.h"
#include "transport/UdpCmdBufferLegacy.h"
#include "transport/UdpCmdBufferPlc.h"
#include "transport/UdpStatistics.h"

#include <thread>
#include <utility>

namespace rdasiolib {

namespace {

uint64_t PooledBytes(uint64_t small, uint64_t large)
{
    return small * IUdpCmdBuffer::kSmallCapacity + large * IUdpCmdBuffer::kLargeCapacity;
}

} // namespace

void UdpCmdBufferPool::SpinMutex::WaitUntilFree() noexcept
{
    // The holder may have lost its processor: after a short spin, give way to it.
    for (int spins = 0; m_Held.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

UdpCmdBufferPool::UdpCmdBufferPool() = default;

UdpCmdBufferPool::~UdpCmdBufferPool()
{
    FreeAll(m_Small.top);
    FreeAll(m_Large.top);
}

void UdpCmdBufferPool::FreeAll(UdpCmdBuffer* top)
{
    while (top)
        delete std::exchange(top, top->m_NextPooled);
}

std::unique_ptr<UdpCmdBuffer> UdpCmdBufferPool::Take(std::size_t size)
{
    std::lock_guard<SpinMutex> lock(m_Mutex);
    Stack& stack = size > IUdpCmdBuffer::kSmallCapacity ? m_Large : m_Small;
    UdpCmdBuffer* buffer = stack.top;
    if (!buffer)
        return nullptr;
    stack.top = std::exchange(buffer->m_NextPooled, nullptr);
    --stack.count;
    return std::unique_ptr<UdpCmdBuffer>(buffer);
}

std::unique_ptr<UdpCmdBuffer> UdpCmdBufferPool::Put(std::unique_ptr<UdpCmdBuffer> buffer)
{
    Stack& stack = buffer->GetCapacity() == IUdpCmdBuffer::kSmallCapacity ? m_Small : m_Large;
    std::lock_guard<SpinMutex> lock(m_Mutex);
    if (m_Closed || PooledBytes(m_Small.count, m_Large.count) > kMaxPooledBytes)
        return buffer;
    buffer->m_NextPooled = stack.top;
    stack.top = buffer.release();
    ++stack.count;
    return nullptr;
}

uint64_t UdpCmdBufferPool::GetPooledBytes() const
{
    std::lock_guard<SpinMutex> lock(m_Mutex);
    return PooledBytes(m_Small.count, m_Large.count);
}

void UdpCmdBufferPool::Close()
{
    UdpCmdBuffer* small = nullptr;
    UdpCmdBuffer* large = nullptr;
    {
        std::lock_guard<SpinMutex> lock(m_Mutex);
        m_Closed = true;
        small = std::exchange(m_Small, {}).top;
        large = std::exchange(m_Large, {}).top;
    }
    // Freed after the lock: the caller still holds the pool, so none of them frees it.
    FreeAll(small);
    FreeAll(large);
}

UdpCmdBufferFactory::UdpCmdBufferFactory(UdpStatistics& statistics) : m_Statistics(statistics)
{
    for (auto& pool : m_Pools)
        pool = std::make_shared<UdpCmdBufferPool>();
}

UdpCmdBufferFactory::~UdpCmdBufferFactory()
{
    // The pooled buffers hold their pool; this breaks that circle. Buffers still handed out keep
    // their pool until they come back.
    for (auto& pool : m_Pools)
        pool->Close();
}

void UdpCmdBufferFactory::KeepSelf()
{
    if (!m_SelfKept.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_SelfMutex);
        if (!m_SelfKept.load(std::memory_order_relaxed)) {
            std::weak_ptr<UdpCmdBufferFactory> self = weak_from_this();
            if (self.expired())
                throw std::bad_weak_ptr();
            m_Self = std::move(self);
            m_SelfKept.store(true, std::memory_order_release);
        }
    }
    if (m_Self.expired())
        throw std::bad_weak_ptr();
}

std::unique_ptr<UdpCmdBuffer> UdpCmdBufferFactory::AdoptNew(std::unique_ptr<UdpCmdBuffer> buffer)
{
    m_Statistics.Add(UdpStatistics::kNewBuffer, 1);
    buffer->SetHomePool(m_Pools.at(static_cast<std::size_t>(buffer->GetPoolIndex())));
    return buffer;
}

std::shared_ptr<IUdpCmdBuffer> UdpCmdBufferFactory::GetBufferForCommand(const rdhelper::CCommand& command)
{
    // Checked first, so that a factory being destroyed makes nothing.
    CheckShared();
    UdpCmdBufferPool& pool = *m_Pools.at(static_cast<std::size_t>(GetPoolIndexForType(command.GetType())));
    std::unique_ptr<UdpCmdBuffer> buffer = pool.Take(command.GetV1FrameSize());
    if (buffer)
        buffer->Assign(command);
    else
        buffer = AdoptNew(CreateBuffer(command));
    return UdpCmdBufferHandle::Make(std::move(buffer));
}

std::shared_ptr<IUdpCmdBuffer> UdpCmdBufferFactory::GetReceiveBuffer()
{
    CheckShared();
    UdpCmdBufferPool& pool = *m_Pools.at(static_cast<std::size_t>(GetPoolIndexForType(0)));
    std::unique_ptr<UdpCmdBuffer> buffer = pool.Take(kReceiveTakeSize);
    if (!buffer)
        buffer = AdoptNew(CreateEmptyBuffer());
    return UdpCmdBufferHandle::Make(std::move(buffer));
}

void UdpCmdBufferFactory::ReturnBuffer(std::unique_ptr<UdpCmdBuffer> buffer) noexcept
{
    UdpCmdBufferPool* pool = buffer->GetHomePool();
    if (!pool)
        return;
    buffer->Reset();
    // A buffer the pool does not keep is freed at the end of this statement, after the pool's lock.
    pool->Put(std::move(buffer));
}

std::unique_ptr<UdpCmdBuffer> UdpCmdBufferFactoryLegacy::CreateBuffer(const rdhelper::CCommand& command)
{
    return std::make_unique<UdpCmdBufferLegacy>(command);
}

std::unique_ptr<UdpCmdBuffer> UdpCmdBufferFactoryLegacy::CreateEmptyBuffer() { return std::make_unique<UdpCmdBufferLegacy>(); }

int UdpCmdBufferFactoryLegacy::GetPoolIndexForType(uint16_t) const { return UdpCmdBufferLegacy::kPoolIndex; }

std::unique_ptr<UdpCmdBuffer> UdpCmdBufferFactoryPlc::CreateBuffer(const rdhelper::CCommand& command)
{
    if (command.GetType() == rdhelper::CMD_MEETING_CONTROL)
        return std::make_unique<UdpCmdBufferPlcProtected>(command);
    return std::make_unique<UdpCmdBufferPlc>(command);
}

std::unique_ptr<UdpCmdBuffer> UdpCmdBufferFactoryPlc::CreateEmptyBuffer() { return std::make_unique<UdpCmdBufferPlc>(); }

int UdpCmdBufferFactoryPlc::GetPoolIndexForType(uint16_t type) const
{
    return type == rdhelper::CMD_MEETING_CONTROL ? UdpCmdBufferPlcProtected::kPoolIndex : UdpCmdBufferPlc::kPoolIndex;
}

} // namespace rdasiolib
