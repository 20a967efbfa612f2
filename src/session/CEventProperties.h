// The typed values an event carries, keyed by parameter number. The raiser fills one bag before it
// raises and every handler reads the same one; a value that is absent or of another kind reads as
// the getter's default.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace rdshared {

class IEventValue {
public:
    enum Kind : int32_t { Bool = 1, Int = 2, Int64 = 3, Float = 4, String = 5, ByteArray = 6, UInt = 8 };

    explicit IEventValue(int32_t kind) : m_kind(kind) {}
    virtual ~IEventValue() = default;
    int32_t GetKind() const { return m_kind; }

private:
    const int32_t m_kind;
};

template <int32_t K, class T>
class CEventValue : public IEventValue {
public:
    explicit CEventValue(T value) : IEventValue(K), m_value(std::move(value)) {}
    const T& Get() const { return m_value; }

private:
    const T m_value;
};

using EventByteArray = std::pair<uint32_t, std::shared_ptr<const uint8_t[]>>;

using CEventValueBool = CEventValue<IEventValue::Bool, bool>;
using CEventValueInt = CEventValue<IEventValue::Int, int32_t>;
using CEventValueInt64 = CEventValue<IEventValue::Int64, int64_t>;
using CEventValueString = CEventValue<IEventValue::String, std::wstring>;
using CEventValueUInt = CEventValue<IEventValue::UInt, uint32_t>;
// Read by the getters; nothing stores these two kinds.
using CEventValueFloat = CEventValue<IEventValue::Float, float>;
using CEventValueByteArray = CEventValue<IEventValue::ByteArray, EventByteArray>;

class CEventProperties {
public:
    // Each replaces a value already stored under the key, whatever its kind.
    bool SetBool(int32_t key, bool value);
    bool SetInt(int32_t key, int32_t value);
    bool SetInt64(int32_t key, int64_t value);
    bool SetString(int32_t key, const std::wstring& value);
    bool SetUInt(int32_t key, uint32_t value);

    bool HasValue(int32_t key) const { return m_values.count(key) != 0; }
    std::shared_ptr<IEventValue> GetValue(int32_t key) const;
    // The kind of the value under the key; 0 without one.
    int32_t GetKind(int32_t key) const;

    bool GetBool(int32_t key) const;
    int32_t GetInt(int32_t key) const;
    int64_t GetInt64(int32_t key) const;
    float GetFloat(int32_t key) const;
    std::wstring GetString(int32_t key) const;
    EventByteArray GetByteArray(int32_t key) const;
    uint32_t GetUInt(int32_t key) const;

private:
    // Every event of a session is asked for its ID: one look-up for either kind.
    friend uint32_t EventSessionId(const CEventProperties& properties);

    std::map<int32_t, std::shared_ptr<IEventValue>> m_values;
};

// The session ID an event carries: the session core stores it signed, other raisers unsigned.
// 0 when there is none; no session has ID 0.
uint32_t EventSessionId(const CEventProperties& properties);

} // namespace rdshared
