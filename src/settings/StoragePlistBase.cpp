#include "settings/StoragePlistBase.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <cmath>

namespace rdhelper {

using rdplatform::PreferenceArray;
using rdplatform::PreferenceData;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceValue;

namespace {

constexpr char kSeparator = '\\';

std::vector<std::string> SplitUtf8(const std::string& key)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = key.find(kSeparator, start);
        parts.push_back(key.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string KeyToUtf8(const std::wstring& key)
{
    std::string utf8 = WStringToUtf8(key);
    return utf8.substr(0, utf8.find('\0'));
}

bool SetIn(PreferenceDictionary& dictionary, const std::vector<std::string>& parts, size_t index,
           const std::optional<PreferenceValue>& value)
{
    const std::string& part = parts[index];
    if (index + 1 == parts.size()) {
        if (!value)
            return dictionary.erase(part) != 0;
        auto found = dictionary.find(part);
        if (found != dictionary.end() && found->second == *value)
            return false;
        dictionary.insert_or_assign(part, *value);
        return true;
    }
    auto found = dictionary.find(part);
    if (found == dictionary.end() || !found->second.Is<PreferenceDictionary>()) {
        if (!value)
            return false;  // nothing lies below a missing or non-dictionary entry
        found = dictionary.insert_or_assign(part, PreferenceDictionary()).first;
    }
    PreferenceDictionary& child = *found->second.Get<PreferenceDictionary>();
    bool changed = SetIn(child, parts, index + 1, value);
    if (child.empty()) {
        dictionary.erase(found);
        changed = true;
    }
    return changed;
}

// Whether a value written under a key of these parts keeps the file readable: it sits one
// dictionary per further part below its top-level entry.
bool FitsTheFile(const std::vector<std::string>& parts, const std::optional<PreferenceValue>& value)
{
    if (!value)
        return true;  // a removal deepens nothing
    const size_t levels = rdplatform::PreferenceStore::kMaxDepth - 1;  // of a top-level value
    const size_t dictionaries = parts.size() - 1;
    return dictionaries < levels && rdplatform::PreferenceStore::NestsWithin(*value, levels - dictionaries);
}

const PreferenceValue* FindIn(const PreferenceValue& top, const std::vector<std::string>& parts)
{
    const PreferenceValue* current = &top;
    for (size_t i = 1; i < parts.size(); ++i) {
        const PreferenceDictionary* dictionary = current->Get<PreferenceDictionary>();
        if (!dictionary)
            return nullptr;
        auto found = dictionary->find(parts[i]);
        if (found == dictionary->end())
            return nullptr;
        current = &found->second;
    }
    return current;
}

void LogWrongKind(const wchar_t* operation, const std::wstring& key)
{
    RD_LOG(LogLevel::Error,
           boost::wformat(L"StoragePlistBase::%1%: the value of %2% has another type and is ignored") % operation % key);
}

// A number, or a boolean as 0 or 1, as a 64-bit integer when that loses nothing.
std::optional<int64_t> AsInt64(const PreferenceValue& value)
{
    if (const bool* b = value.Get<bool>())
        return *b ? 1 : 0;
    if (const int64_t* i = value.Get<int64_t>())
        return *i;
    if (const double* d = value.Get<double>()) {
        // 2^63 itself is out of range; every double below it converts exactly when integral.
        if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<int32_t> AsInt32(const PreferenceValue& value)
{
    std::optional<int64_t> v = AsInt64(value);
    if (v && *v >= INT32_MIN && *v <= INT32_MAX)
        return static_cast<int32_t>(*v);
    return std::nullopt;
}

std::optional<double> AsDouble(const PreferenceValue& value)
{
    if (const double* d = value.Get<double>())
        return *d;
    if (const int64_t* i = value.Get<int64_t>())
        return static_cast<double>(*i);
    if (const bool* b = value.Get<bool>())
        return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::wstring> AsString(const PreferenceValue& value)
{
    if (const std::string* s = value.Get<std::string>())
        return Utf82WString(*s);
    return std::nullopt;
}

std::optional<ByteArrayTuple> AsByteArray(const PreferenceValue& value)
{
    const PreferenceData* data = value.Get<PreferenceData>();
    if (!data)
        return std::nullopt;
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(static_cast<uint32_t>(data->size()));
    std::copy(data->begin(), data->end(), bytes.data.get());
    return bytes;
}

PreferenceValue FromByteArray(const ByteArrayTuple& value)
{
    return PreferenceValue(value.empty() ? PreferenceData() : PreferenceData(value.begin(), value.end()));
}

PreferenceValue FromString(const std::wstring& value)
{
    return PreferenceValue(KeyToUtf8(value));
}

template <typename T>
PreferenceValue ArrayOf(const std::vector<T>& values, PreferenceValue (*convert)(const T&))
{
    PreferenceArray array;
    array.reserve(values.size());
    for (const T& v : values)
        array.push_back(convert(v));
    return PreferenceValue(std::move(array));
}

} // namespace

StoragePlistBase::StoragePlistBase(std::string applicationId, PreferenceUser user, PreferenceHost host)
    : m_applicationId(std::move(applicationId)), m_user(user), m_host(host), m_store(m_applicationId, ScopeOf(user))
{
    m_store.Synchronize();
    MigrateFlatKeys();
    m_store.Synchronize();
}

StoragePlistBase::~StoragePlistBase() = default;

rdplatform::PreferenceStore::Scope StoragePlistBase::ScopeOf(PreferenceUser user)
{
    return user == PreferenceUser::AnyUser ? rdplatform::PreferenceStore::Scope::Machine
                                           : rdplatform::PreferenceStore::Scope::User;
}

void StoragePlistBase::MigrateFlatKeys()
{
    bool anyFlat = false;
    for (const std::string& key : m_store.CopyKeyList())
        anyFlat |= key.find(kSeparator) != std::string::npos;
    if (!anyFlat)
        return;  // no lock and no write for a domain that needs none (or cannot be written)
    m_store.Update([](PreferenceDictionary& domain) {
        std::vector<std::string> flat;
        for (const auto& [key, value] : domain)
            if (key.find(kSeparator) != std::string::npos)
                flat.push_back(key);
        bool moved = false;
        for (const std::string& key : flat) {
            const std::vector<std::string> parts = SplitUtf8(key);
            if (!FitsTheFile(parts, domain.at(key))) {
                RD_LOG(LogLevel::Error, boost::wformat(L"StoragePlistBase: the flat key %1%\\... nests deeper than a "
                                                       L"preference file holds and stays as it is") %
                                            Utf82WString(parts[0]));
                continue;
            }
            PreferenceValue value = std::move(domain[key]);
            domain.erase(key);
            SetIn(domain, parts, 0, value);
            moved = true;
        }
        return moved;
    });
}

bool StoragePlistBase::SetNested(PreferenceDictionary& domain, const std::wstring& key,
                                 const std::optional<PreferenceValue>& value)
{
    const std::vector<std::string> parts = SplitUtf8(KeyToUtf8(key));
    return FitsTheFile(parts, value) && SetIn(domain, parts, 0, value);
}

std::optional<PreferenceValue> StoragePlistBase::ReadValue(const std::wstring& key)
{
    const std::vector<std::string> parts = SplitUtf8(KeyToUtf8(key));
    std::optional<PreferenceValue> top = m_store.CopyValue(parts[0]);
    if (!top || parts.size() == 1)
        return top;
    const PreferenceValue* found = FindIn(*top, parts);
    if (!found)
        return std::nullopt;
    return *found;
}

void StoragePlistBase::WriteValue(const std::wstring& key, const std::optional<PreferenceValue>& value)
{
    if (!FitsTheFile(SplitUtf8(KeyToUtf8(key)), value)) {
        // Written, it would make the next read refuse the whole file.
        RD_LOG(LogLevel::Error, boost::wformat(L"StoragePlistBase::WriteValue: the key %1% nests deeper than a "
                                               L"preference file holds and is not written") % key);
        throw CException("StoragePlistBase: a key nests too deep for the preference domain " + m_applicationId);
    }
    const bool written =
        m_store.Update([&](PreferenceDictionary& domain) { return SetNested(domain, key, value); });
    if (!written)
        throw CException("StoragePlistBase: cannot write the preference domain " + m_applicationId);
}

void StoragePlistBase::BeginLoad() {}

void StoragePlistBase::Synchronize()
{
    m_store.Synchronize();
}

bool StoragePlistBase::IsAvailable()
{
    return true;
}

void StoragePlistBase::WriteInt(const std::wstring& key, int32_t value)
{
    WriteValue(key, PreferenceValue(value));
}

std::optional<int32_t> StoragePlistBase::ReadInt(const std::wstring& key)
{
    std::optional<PreferenceValue> value = ReadValue(key);
    if (!value)
        return std::nullopt;
    std::optional<int32_t> result = AsInt32(*value);
    if (!result)
        LogWrongKind(L"ReadInt", key);
    return result;
}

void StoragePlistBase::WriteInt64(const std::wstring& key, int64_t value)
{
    WriteValue(key, PreferenceValue(value));
}

std::optional<int64_t> StoragePlistBase::ReadInt64(const std::wstring& key)
{
    std::optional<PreferenceValue> value = ReadValue(key);
    if (!value)
        return std::nullopt;
    std::optional<int64_t> result = AsInt64(*value);
    if (!result)
        LogWrongKind(L"ReadInt64", key);
    return result;
}

void StoragePlistBase::WriteDouble(const std::wstring& key, double value)
{
    WriteValue(key, PreferenceValue(value));
}

std::optional<double> StoragePlistBase::ReadDouble(const std::wstring& key)
{
    std::optional<PreferenceValue> value = ReadValue(key);
    if (!value)
        return std::nullopt;
    std::optional<double> result = AsDouble(*value);
    if (!result)
        LogWrongKind(L"ReadDouble", key);
    return result;
}

void StoragePlistBase::WriteString(const std::wstring& key, const std::wstring& value)
{
    WriteValue(key, FromString(value));
}

std::optional<std::wstring> StoragePlistBase::ReadString(const std::wstring& key)
{
    std::optional<PreferenceValue> value = ReadValue(key);
    if (!value)
        return std::nullopt;
    std::optional<std::wstring> result = AsString(*value);
    if (!result)
        LogWrongKind(L"ReadString", key);
    return result;
}

void StoragePlistBase::WriteByteArray(const std::wstring& key, const ByteArrayTuple& value)
{
    WriteValue(key, FromByteArray(value));
}

std::optional<ByteArrayTuple> StoragePlistBase::ReadByteArray(const std::wstring& key)
{
    std::optional<PreferenceValue> value = ReadValue(key);
    if (!value)
        return std::nullopt;
    std::optional<ByteArrayTuple> result = AsByteArray(*value);
    if (!result)
        LogWrongKind(L"ReadByteArray", key);
    return result;
}

void StoragePlistBase::WriteStringVector(const std::wstring& key, const std::vector<std::wstring>& value)
{
    WriteValue(key, ArrayOf<std::wstring>(value, [](const std::wstring& s) { return FromString(s); }));
}

void StoragePlistBase::WriteIntVector(const std::wstring& key, const std::vector<int32_t>& value)
{
    WriteValue(key, ArrayOf<int32_t>(value, [](const int32_t& v) { return PreferenceValue(v); }));
}

void StoragePlistBase::WriteInt64Vector(const std::wstring& key, const std::vector<int64_t>& value)
{
    WriteValue(key, ArrayOf<int64_t>(value, [](const int64_t& v) { return PreferenceValue(v); }));
}

void StoragePlistBase::WriteBoolVector(const std::wstring& key, const std::vector<bool>& value)
{
    PreferenceArray array;
    for (bool b : value)
        array.push_back(PreferenceValue(b));
    WriteValue(key, PreferenceValue(std::move(array)));
}

void StoragePlistBase::WriteByteArrayVector(const std::wstring& key, const std::vector<ByteArrayTuple>& value)
{
    WriteValue(key, ArrayOf<ByteArrayTuple>(value, [](const ByteArrayTuple& b) { return FromByteArray(b); }));
}

namespace {

// The elements of an array value that `convert` accepts; others are skipped with one log line.
template <typename T, typename Convert>
std::optional<std::vector<T>> ReadArray(StoragePlistBase& storage, const std::wstring& key, const wchar_t* operation,
                                        Convert convert)
{
    std::optional<PreferenceValue> value = storage.ReadValue(key);
    if (!value)
        return std::nullopt;
    const PreferenceArray* array = value->Get<PreferenceArray>();
    if (!array) {
        LogWrongKind(operation, key);
        return std::nullopt;
    }
    std::vector<T> result;
    result.reserve(array->size());
    bool skipped = false;
    for (const PreferenceValue& element : *array) {
        std::optional<T> converted = convert(element);
        if (converted)
            result.push_back(std::move(*converted));
        else
            skipped = true;
    }
    if (skipped)
        LogWrongKind(operation, key);
    return result;
}

} // namespace

std::optional<std::vector<std::wstring>> StoragePlistBase::ReadStringVector(const std::wstring& key)
{
    return ReadArray<std::wstring>(*this, key, L"ReadStringVector", AsString);
}

std::optional<std::vector<int32_t>> StoragePlistBase::ReadIntVector(const std::wstring& key)
{
    return ReadArray<int32_t>(*this, key, L"ReadIntVector", AsInt32);
}

std::optional<std::vector<int64_t>> StoragePlistBase::ReadInt64Vector(const std::wstring& key)
{
    return ReadArray<int64_t>(*this, key, L"ReadInt64Vector", AsInt64);
}

std::optional<std::vector<bool>> StoragePlistBase::ReadBoolVector(const std::wstring& key)
{
    return ReadArray<bool>(*this, key, L"ReadBoolVector", [](const PreferenceValue& element) -> std::optional<bool> {
        std::optional<int64_t> v = AsInt64(element);
        if (!v)
            return std::nullopt;
        return *v != 0;
    });
}

std::optional<std::vector<ByteArrayTuple>> StoragePlistBase::ReadByteArrayVector(const std::wstring& key)
{
    return ReadArray<ByteArrayTuple>(*this, key, L"ReadByteArrayVector", AsByteArray);
}

bool StoragePlistBase::DeleteValue(const std::wstring& key)
{
    WriteValue(key, std::nullopt);
    return true;
}

void StoragePlistBase::DeleteGroup(const std::wstring&) {}

bool StoragePlistBase::HasValue(const std::wstring& key)
{
    return ReadValue(key).has_value();
}

int32_t StoragePlistBase::GetScope()
{
    return m_user == PreferenceUser::AnyUser ? ScopeAnyUser : ScopeCurrentUser;
}

} // namespace rdhelper
