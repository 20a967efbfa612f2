// One registered settings key: its flags, its change signals and the lock that serialises its
// sets. Owned by shared pointers from the property handler's key map and from FindProperty.
#pragma once

#include "core/PropertyValue.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <functional>
#include <shared_mutex>
#include <string>

namespace rdhelper {

// Bits of the `flags` word that the settings domains act on; the others pass through unchanged.
namespace PropertyBit {
constexpr uint32_t MachineDomain = 0x1;
constexpr uint32_t UserDomain = 0x2;
constexpr uint32_t NeverStore = 0x20;
constexpr uint32_t NeverLoad = 0x40;
constexpr uint32_t OrvatineEditions = 0x100;    // written in 2, 3 and 25; loaded in 2 and 3
constexpr uint32_t PortableEdition = 0x800;     // loaded in the portable module
constexpr uint32_t PelloquinEditions = 0x1000;  // written and loaded in 10, 11 and 20
constexpr uint32_t EditionsIfStored = 0x2000;   // loaded in those editions, written only over a stored key
constexpr uint32_t Module26Edition = 0x4000;    // loaded in module 26
} // namespace PropertyBit

// The domain flags of the two settings objects.
constexpr PropertyFlags MachineDomainFlags{PropertyBit::MachineDomain, 0};
constexpr PropertyFlags UserDomainFlags{PropertyBit::UserDomain, 0};

class Property {
public:
    // Stores a value for the set in progress without raising signals; valid only while the
    // interceptor signal runs.
    using Continuation = std::function<void(const std::wstring& key, const PropertyValue& value)>;

    explicit Property(const PropertyFlags& flags) : m_flags(flags.ToUInt64()) {}
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    PropertyFlags GetFlags() const { return PropertyFlags::FromUInt64(m_flags.load(std::memory_order_relaxed)); }
    void SetFlags(const PropertyFlags& flags) { m_flags.store(flags.ToUInt64(), std::memory_order_relaxed); }

    boost::signals2::signal<void(const std::wstring&, bool)> enforcedChanged;
    boost::signals2::signal<void(const std::wstring&, const PropertyValue&)> changed;
    boost::signals2::signal<void(const std::wstring&, int32_t)> intChanged;
    boost::signals2::signal<void(const std::wstring&, bool)> boolChanged;
    boost::signals2::signal<void(const std::wstring&, std::wstring)> stringChanged;
    // Answers the last slot's result; no answer when no slot ran.
    boost::signals2::signal<bool(const std::wstring&, const PropertyValue&, const Continuation&)> interceptor;

    // Exclusive while a slot connects and during a set; shared on request of ForEachProperty.
    std::shared_mutex lock;

private:
    std::atomic<uint64_t> m_flags;
};

} // namespace rdhelper
