// Base of process-wide singletons: the one instance lives in a process-wide shared pointer, made
// once on first use; the hook runs after the pointer is stored, so it may reach Instance itself.
#pragma once

#include <memory>
#include <mutex>

namespace rdhelper {

template <typename Derived>
class CSingleton {
public:
    virtual ~CSingleton() = default;

    static std::shared_ptr<Derived> Instance()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            Slot() = Derived::Create();
            Slot()->Initialise();
        });
        return Slot();
    }

protected:
    CSingleton() = default;
    virtual void Initialise() {}

private:
    static std::shared_ptr<Derived>& Slot()
    {
        static std::shared_ptr<Derived> instance;
        return instance;
    }
};

} // namespace rdhelper
