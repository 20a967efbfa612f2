// Settings storage in a preference domain: typed values as property-list values, keys with
// backslashes as entries of nested dictionaries, and every write on disk before it returns so
// that other storage objects and processes see it. Encrypted values come from CStorageEncrypted.
#pragma once

#include "platform/PreferenceStore.h"
#include "settings/CStorageEncrypted.h"

#include <optional>
#include <string>
#include <vector>

namespace rdhelper {

// Whose preferences a domain holds: the current user's, or the machine's (any user). The host
// half of the pair is kept for the scope answer only; each pair has one file.
enum class PreferenceUser { CurrentUser, AnyUser };
enum class PreferenceHost { AnyHost, CurrentHost };

class StoragePlistBase : public CStorageEncrypted {
public:
    // Moves flat top-level keys that contain a backslash into their dictionaries.
    StoragePlistBase(std::string applicationId, PreferenceUser user, PreferenceHost host);
    ~StoragePlistBase() override;

    const std::string& ApplicationId() const { return m_applicationId; }
    PreferenceUser User() const { return m_user; }
    PreferenceHost Host() const { return m_host; }

    void BeginLoad() override;
    void Synchronize() override;
    bool IsAvailable() override;

    void WriteInt(const std::wstring& key, int32_t value) override;
    std::optional<int32_t> ReadInt(const std::wstring& key) override;
    void WriteInt64(const std::wstring& key, int64_t value) override;
    std::optional<int64_t> ReadInt64(const std::wstring& key) override;
    void WriteDouble(const std::wstring& key, double value) override;
    std::optional<double> ReadDouble(const std::wstring& key) override;
    void WriteString(const std::wstring& key, const std::wstring& value) override;
    std::optional<std::wstring> ReadString(const std::wstring& key) override;
    void WriteByteArray(const std::wstring& key, const ByteArrayTuple& value) override;
    std::optional<ByteArrayTuple> ReadByteArray(const std::wstring& key) override;

    void WriteStringVector(const std::wstring& key, const std::vector<std::wstring>& value) override;
    void WriteIntVector(const std::wstring& key, const std::vector<int32_t>& value) override;
    void WriteInt64Vector(const std::wstring& key, const std::vector<int64_t>& value) override;
    void WriteBoolVector(const std::wstring& key, const std::vector<bool>& value) override;
    void WriteByteArrayVector(const std::wstring& key, const std::vector<ByteArrayTuple>& value) override;
    std::optional<std::vector<std::wstring>> ReadStringVector(const std::wstring& key) override;
    std::optional<std::vector<int32_t>> ReadIntVector(const std::wstring& key) override;
    std::optional<std::vector<int64_t>> ReadInt64Vector(const std::wstring& key) override;
    std::optional<std::vector<bool>> ReadBoolVector(const std::wstring& key) override;
    std::optional<std::vector<ByteArrayTuple>> ReadByteArrayVector(const std::wstring& key) override;

    bool DeleteValue(const std::wstring& key) override;
    void DeleteGroup(const std::wstring& group) override;
    bool HasValue(const std::wstring& key) override;
    int32_t GetScope() override;

    // The value under a key (nested or not), or nothing. Writing nothing removes the key. A write
    // that does not reach the disk throws CException, and so does one (logged) whose key nests the
    // value deeper than a preference file holds (more than 62 backslashes for a single value, more
    // than 61 for a list).
    std::optional<rdplatform::PreferenceValue> ReadValue(const std::wstring& key);
    void WriteValue(const std::wstring& key, const std::optional<rdplatform::PreferenceValue>& value);

    // Changes `domain` as a nested write of `value` under the backslash-separated key does; false
    // when nothing changed, and (changing nothing) when the key would nest the value deeper than
    // a preference file holds. Exposed for the import, which rewrites a whole domain.
    static bool SetNested(rdplatform::PreferenceDictionary& domain, const std::wstring& key,
                          const std::optional<rdplatform::PreferenceValue>& value);

    static rdplatform::PreferenceStore::Scope ScopeOf(PreferenceUser user);

protected:
    rdplatform::PreferenceStore& Store() { return m_store; }
    // Moves flat keys with backslashes into their dictionaries (done by the constructor).
    void MigrateFlatKeys();

private:
    std::string m_applicationId;
    PreferenceUser m_user;
    PreferenceHost m_host;
    rdplatform::PreferenceStore m_store;
};

} // namespace rdhelper
