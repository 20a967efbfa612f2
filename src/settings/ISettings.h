// The settings interface every subsystem reads and writes through: typed reads, writes, change
// connections, settings received from other processes and the conversion of foreign names.
// rdhelper::Settings implements it; objects are held by shared pointer, observed by weak pointer.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/PropertyValue.h"
#include "settings/ISettingsConverter.h"
#include "settings/SlotValue.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace rdhelper {

class BCommand;
class Property;
struct SettingsIPCContainer;

class ISettings {
public:
    using ChangedSlot = rdhelper::ChangedSlot;
    using IntChangedSlot = rdhelper::IntChangedSlot;
    using BoolChangedSlot = rdhelper::BoolChangedSlot;
    using StringChangedSlot = rdhelper::StringChangedSlot;
    using EnforcedChangedSlot = rdhelper::EnforcedChangedSlot;
    // The continuation stores a value without raising signals; valid only during the call.
    using Continuation = std::function<void(const std::wstring&, const PropertyValue&)>;
    using InterceptorSlot = std::function<bool(const std::wstring&, const PropertyValue&, const Continuation&)>;
    using PropertyCallback =
        std::function<void(const std::wstring&, const std::shared_ptr<Property>&, const PropertyValue&)>;

    virtual ~ISettings() = default;

    virtual boost::signals2::connection ConnectInterceptor(const std::wstring& key, const InterceptorSlot& slot) = 0;
    virtual boost::signals2::connection ConnectChanged(const std::wstring& key, const ChangedSlot& slot) = 0;
    virtual boost::signals2::connection ConnectChanged(const std::wstring& key, const IntChangedSlot& slot) = 0;
    virtual boost::signals2::connection ConnectChanged(const std::wstring& key, const BoolChangedSlot& slot) = 0;
    // A settings-change command from another process: 1 key, 2 and 5 the new value.
    virtual void ApplySettingsCommand(const BCommand& command) = 0;
    // Keeps the process logger in step with the five logging settings from now on.
    virtual void ConnectLogging() = 0;
    virtual boost::signals2::connection ConnectChanged(const std::wstring& key, const StringChangedSlot& slot) = 0;
    virtual boost::signals2::connection ConnectEnforcedChanged(const std::wstring& key,
                                                               const EnforcedChangedSlot& slot) = 0;
    virtual void SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore,
                             PropertyChangedBy changedBy) = 0;
    virtual PropertyValue GetDefaultValue(const std::wstring& key) const = 0;
    virtual PropertyFlags GetPropertyFlags(const std::wstring& key) const = 0;
    // Enforced, else persistent, else default.
    virtual PropertyValue GetValue(const std::wstring& key) const = 0;
    // The typed reads give the zero value for an unknown key or a value of another type.
    virtual std::wstring GetString(const std::wstring& key) const = 0;
    virtual int32_t GetInt(const std::wstring& key) const = 0;
    virtual int64_t GetInt64(const std::wstring& key) const = 0;
    virtual double GetDouble(const std::wstring& key) const = 0;
    virtual bool GetBool(const std::wstring& key) const = 0;
    virtual ByteArrayTuple GetByteArray(const std::wstring& key) const = 0;
    virtual bool HasProperty(const std::wstring& key) const = 0;
    virtual bool IsEnforced(const std::wstring& key) const = 0;
    // In key order, with each property's effective value; `lockEach` holds its lock meanwhile.
    virtual void ForEachProperty(const PropertyCallback& callback, bool lockEach) const = 0;
    virtual std::wstring GetDomainName() const = 0;
    virtual int32_t GetClientID() const = 0;
    virtual std::wstring GetVersion() const = 0;
    virtual bool HasEnforcedDomains() const = 0;
    virtual void ReceivedSetPropertyContainer(const SettingsIPCContainer& container) = 0;
    virtual ConversionResult Convert(const std::wstring& name, const PropertyValue& value, bool flag) = 0;

    // The name under which the IPC and network code connect the logging settings.
    void LoadAll() { ConnectLogging(); }

    // Chooses the signal by the callable's value parameter (PropertyValue, int32_t, bool or wstring).
    template <class F>
        requires requires { &std::decay_t<F>::operator(); }
    boost::signals2::connection ConnectChanged(const std::wstring& key, F&& slot)
    {
        const typename detail::SlotFor<F>::type typed(std::forward<F>(slot));
        return ConnectChanged(key, typed);
    }
};

} // namespace rdhelper
