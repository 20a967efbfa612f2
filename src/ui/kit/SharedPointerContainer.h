// Holds one back-end object of any type for an interface object that stands for it (a bridge of
// the account, the system state, ...): the object lives at least as long as the holder and every
// copy of it. Read back as the type that was stored; another type reads as empty.
#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>

namespace rdgui {

class SharedPointerContainer {
public:
    SharedPointerContainer() = default;
    template <class T>
    explicit SharedPointerContainer(std::shared_ptr<T> pointer)
    {
        setSharedPointer(std::move(pointer));
    }

    // A copy adds an owner; it does not copy the object.
    SharedPointerContainer(const SharedPointerContainer&) = default;
    SharedPointerContainer& operator=(const SharedPointerContainer&) = default;

    template <class T>
    void setSharedPointer(std::shared_ptr<T> pointer)
    {
        m_type = typeid(T);
        m_pointer = std::move(pointer);
    }
    template <class T>
    std::shared_ptr<T> sharedPointer() const
    {
        if (!m_pointer || m_type != std::type_index(typeid(T)))
            return nullptr;
        return std::static_pointer_cast<T>(m_pointer);
    }
    bool empty() const { return !m_pointer; }
    void reset() { m_pointer.reset(); }

private:
    std::shared_ptr<void> m_pointer;
    std::type_index m_type = typeid(void);
};

} // namespace rdgui
