// The typed key-value storage under the persistent settings layer: plain values, their lists, and
// encrypted forms chosen by the property's flags. Reads answer nothing when the key is absent or
// holds a value of another kind. The preference-file storage implements it; tests use fakes.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/PropertyValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {

class StorageInterface {
public:
    // Answers of GetScope.
    enum Scope : int32_t { ScopeOther = 0, ScopeAnyUser = 1, ScopeCurrentUser = 2 };

    virtual ~StorageInterface() = default;

    virtual void BeginLoad() = 0;
    virtual void Synchronize() = 0;
    virtual bool IsAvailable() = 0;

    virtual void WriteInt(const std::wstring& key, int32_t value) = 0;
    virtual std::optional<int32_t> ReadInt(const std::wstring& key) = 0;
    virtual void WriteInt64(const std::wstring& key, int64_t value) = 0;
    virtual std::optional<int64_t> ReadInt64(const std::wstring& key) = 0;
    virtual void WriteDouble(const std::wstring& key, double value) = 0;
    virtual std::optional<double> ReadDouble(const std::wstring& key) = 0;
    virtual void WriteString(const std::wstring& key, const std::wstring& value) = 0;
    virtual std::optional<std::wstring> ReadString(const std::wstring& key) = 0;

    virtual void SaveCryptedString(const std::wstring& key, const std::wstring& value,
                                   const PropertyFlags& flags) = 0;
    virtual std::optional<std::wstring> LoadCryptedString(const std::wstring& key,
                                                          const PropertyFlags& flags) = 0;

    virtual void WriteByteArray(const std::wstring& key, const ByteArrayTuple& value) = 0;
    virtual std::optional<ByteArrayTuple> ReadByteArray(const std::wstring& key) = 0;

    virtual void SaveCryptedByteArray(const std::wstring& key, const ByteArrayTuple& value,
                                      const PropertyFlags& flags) = 0;
    virtual std::optional<ByteArrayTuple> LoadCryptedByteArray(const std::wstring& key,
                                                               const PropertyFlags& flags) = 0;
    virtual std::optional<std::vector<int32_t>> LoadCryptedIntVector(const std::wstring& key,
                                                                     const PropertyFlags& flags) = 0;
    virtual void SaveCryptedIntVector(const std::wstring& key, const std::vector<int32_t>& value,
                                      const PropertyFlags& flags) = 0;
    virtual std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& key,
                                                                             const PropertyFlags& flags) = 0;
    virtual void SaveCryptedStringVector(const std::wstring& key, const std::vector<std::wstring>& value,
                                         const PropertyFlags& flags) = 0;
    virtual std::optional<std::vector<ByteArrayTuple>> LoadCryptedByteArrayVector(const std::wstring& key,
                                                                                  const PropertyFlags& flags) = 0;
    virtual void SaveCryptedByteArrayVector(const std::wstring& key, const std::vector<ByteArrayTuple>& value,
                                            const PropertyFlags& flags) = 0;

    virtual void WriteStringVector(const std::wstring& key, const std::vector<std::wstring>& value) = 0;
    virtual void WriteIntVector(const std::wstring& key, const std::vector<int32_t>& value) = 0;
    virtual void WriteInt64Vector(const std::wstring& key, const std::vector<int64_t>& value) = 0;
    virtual void WriteBoolVector(const std::wstring& key, const std::vector<bool>& value) = 0;
    virtual void WriteByteArrayVector(const std::wstring& key, const std::vector<ByteArrayTuple>& value) = 0;
    virtual std::optional<std::vector<std::wstring>> ReadStringVector(const std::wstring& key) = 0;
    virtual std::optional<std::vector<int32_t>> ReadIntVector(const std::wstring& key) = 0;
    virtual std::optional<std::vector<int64_t>> ReadInt64Vector(const std::wstring& key) = 0;
    virtual std::optional<std::vector<bool>> ReadBoolVector(const std::wstring& key) = 0;
    virtual std::optional<std::vector<ByteArrayTuple>> ReadByteArrayVector(const std::wstring& key) = 0;

    virtual bool DeleteValue(const std::wstring& key) = 0;
    virtual void DeleteGroup(const std::wstring& group) = 0;
    virtual bool HasValue(const std::wstring& key) = 0;
    virtual int32_t GetScope() = 0;
};

} // namespace rdhelper
