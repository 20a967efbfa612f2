#include "transport/UdpCmdBufferHandle.h"

#include "transport/UdpCmdBuffer.h"
#include "transport/UdpCmdBufferFactory.h"

#include <cstddef>
#include <new>

namespace rdasiolib {

namespace {

// Serves the one allocation of a handle's shared pointer from the buffer's handle room. Its
// release is the last use of that room, so that is where the buffer goes back.
template <class T>
class HandleRoomAllocator {
public:
    using value_type = T;

    explicit HandleRoomAllocator(UdpCmdBuffer& buffer) noexcept : m_Buffer(&buffer) {}
    template <class U>
    HandleRoomAllocator(const HandleRoomAllocator<U>& other) noexcept : m_Buffer(other.m_Buffer)
    {
    }

    T* allocate(std::size_t count)
    {
        static_assert(sizeof(T) <= UdpCmdBuffer::kHandleRoomSize && alignof(T) <= alignof(std::max_align_t),
                      "the handle and its counts must fit the buffer's handle room");
        if (count != 1)
            throw std::bad_alloc();
        return static_cast<T*>(m_Buffer->GetHandleRoom());
    }
    void deallocate(T*, std::size_t) noexcept { UdpCmdBufferFactory::ReturnBuffer(std::unique_ptr<UdpCmdBuffer>(m_Buffer)); }

    template <class U>
    bool operator==(const HandleRoomAllocator<U>& other) const noexcept
    {
        return m_Buffer == other.m_Buffer;
    }

private:
    template <class U>
    friend class HandleRoomAllocator;

    UdpCmdBuffer* m_Buffer;
};

} // namespace

std::shared_ptr<IUdpCmdBuffer> UdpCmdBufferHandle::Make(std::unique_ptr<UdpCmdBuffer> buffer)
{
    // The unique pointer lets go only once the shared pointer, whose release returns the buffer,
    // exists.
    std::shared_ptr<IUdpCmdBuffer> handle =
        std::allocate_shared<UdpCmdBufferHandle>(HandleRoomAllocator<UdpCmdBufferHandle>(*buffer), *buffer);
    buffer.release();
    return handle;
}

} // namespace rdasiolib
