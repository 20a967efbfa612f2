// The base of interface classes that have one shared instance each (the notification centre, the
// user-information bridge, the logging bridge): created on first use, thread-safely, and never
// destroyed, so it outlives every static object that might still reach it at exit.
#pragma once

namespace rdplatform {

template <class Derived>
class RDSingleton {
public:
    static Derived& sharedInstance()
    {
        static Derived* const instance = new Derived();
        return *instance;
    }

    RDSingleton(const RDSingleton&) = delete;
    RDSingleton& operator=(const RDSingleton&) = delete;

protected:
    RDSingleton() = default;
    ~RDSingleton() = default;
};

} // namespace rdplatform
