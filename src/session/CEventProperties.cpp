#include "session/CEventProperties.h"

#include "session/EventType.h"

#include <type_traits>

namespace rdshared {

namespace {

using EventValueMap = std::map<int32_t, std::shared_ptr<IEventValue>>;

template <class V, class T>
bool StoreEventValue(EventValueMap& values, int32_t key, T value)
{
    values[key] = std::make_shared<V>(std::move(value));
    return true;
}

template <class V>
constexpr int32_t KindOf = 0;
template <int32_t K, class T>
constexpr int32_t KindOf<CEventValue<K, T>> = K;

// The stored value when it is of V's kind, else V's default: no kind converts to another.
template <class V>
auto ReadEventValue(const EventValueMap& values, int32_t key)
{
    using T = std::decay_t<decltype(std::declval<const V&>().Get())>;
    const auto found = values.find(key);
    if (found == values.end() || !found->second)
        return T{};
    // A value's kind names its one class: no cast through the type information needed.
    const IEventValue& value = *found->second;
    return value.GetKind() == KindOf<V> ? static_cast<const V&>(value).Get() : T{};
}

} // namespace

bool CEventProperties::SetBool(int32_t key, bool value)
{
    return StoreEventValue<CEventValueBool>(m_values, key, value);
}

bool CEventProperties::SetInt(int32_t key, int32_t value)
{
    return StoreEventValue<CEventValueInt>(m_values, key, value);
}

bool CEventProperties::SetInt64(int32_t key, int64_t value)
{
    return StoreEventValue<CEventValueInt64>(m_values, key, value);
}

bool CEventProperties::SetString(int32_t key, const std::wstring& value)
{
    return StoreEventValue<CEventValueString>(m_values, key, value);
}

bool CEventProperties::SetUInt(int32_t key, uint32_t value)
{
    return StoreEventValue<CEventValueUInt>(m_values, key, value);
}

std::shared_ptr<IEventValue> CEventProperties::GetValue(int32_t key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : found->second;
}

int32_t CEventProperties::GetKind(int32_t key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() || !found->second ? 0 : found->second->GetKind();
}

bool CEventProperties::GetBool(int32_t key) const
{
    return ReadEventValue<CEventValueBool>(m_values, key);
}

int32_t CEventProperties::GetInt(int32_t key) const
{
    return ReadEventValue<CEventValueInt>(m_values, key);
}

int64_t CEventProperties::GetInt64(int32_t key) const
{
    return ReadEventValue<CEventValueInt64>(m_values, key);
}

float CEventProperties::GetFloat(int32_t key) const
{
    return ReadEventValue<CEventValueFloat>(m_values, key);
}

std::wstring CEventProperties::GetString(int32_t key) const
{
    return ReadEventValue<CEventValueString>(m_values, key);
}

EventByteArray CEventProperties::GetByteArray(int32_t key) const
{
    return ReadEventValue<CEventValueByteArray>(m_values, key);
}

uint32_t CEventProperties::GetUInt(int32_t key) const
{
    return ReadEventValue<CEventValueUInt>(m_values, key);
}

uint32_t EventSessionId(const CEventProperties& properties)
{
    const auto found = properties.m_values.find(EventParam::SessionID);
    if (found == properties.m_values.end() || !found->second)
        return 0;
    const IEventValue& value = *found->second;
    switch (value.GetKind()) {
    case IEventValue::UInt: return static_cast<const CEventValueUInt&>(value).Get();
    case IEventValue::Int: return static_cast<uint32_t>(static_cast<const CEventValueInt&>(value).Get());
    default: return 0;
    }
}

} // namespace rdshared
