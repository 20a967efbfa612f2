// An in-memory StorageInterface for tests of the settings layers: typed values per key, encrypted
// values kept apart from plain ones (no real cipher), a record of every change, and switches that
// make chosen operations throw. Like the preference storage, it takes calls from several threads
// at once (the settings lock each key, not the storage); the test access is for one thread.
#pragma once

#include "settings/StorageInterface.h"

#include <map>
#include <mutex>
#include <variant>

namespace rdtest {

// The typed overrides are thin: writers end in Write and readers in Read, and the crypted variants
// differ only by passing true for the encrypted flag. Locking, recording and forced failures
// therefore live in one place. The PropertyFlags arguments are ignored.
class MemoryStorage : public rdhelper::StorageInterface {
public:
    using Stored = std::variant<int32_t, int64_t, double, std::wstring, rdhelper::ByteArrayTuple, std::vector<int32_t>,
                                std::vector<int64_t>, std::vector<std::wstring>, std::vector<bool>,
                                std::vector<rdhelper::ByteArrayTuple>>;
    // Equality covers the held type, its value and the flag: an int32_t 5 differs from an int64_t
    // 5, and a plain string differs from the same string saved as encrypted.
    struct Entry {
        // The alternative is picked by the static type the writer passes, and Read later asks for
        // exactly that type.
        Stored value;
        bool encrypted = false;
        bool operator==(const Entry&) const = default;
    };

    explicit MemoryStorage(int32_t scope = ScopeCurrentUser) : m_scope(scope) {}

    // Test access.
    void Put(const std::wstring& key, Stored value, bool encrypted = false);
    // Returns null for an absent key and ignores the encrypted flag, so a test sees entries of
    // both kinds. The pointer leads into the map and is used after the lock is released: adding
    // other keys keeps it valid, writing the same key again changes what it shows, and deleting
    // that key leaves it dangling.
    const Entry* Find(const std::wstring& key) const;
    size_t Size() const;
    // "Write <key>", "Delete <key>", "BeginLoad", "Synchronize", in call order.
    const std::vector<std::wstring>& Changes() const { return m_changes; }
    // Drops only the record; the stored values stay, so a test can prepare its state first and
    // then check just the calls that follow.
    void ClearChanges() { m_changes.clear(); }
    // Applies to plain and crypted writes alike, but not to Put, which can still prepare values
    // while this is set.
    bool throwOnWrite = false;
    bool throwOnDelete = false;
    bool throwOnHasValue = false;
    // The failing call still shows up in Changes(), unlike a failing write or delete.
    bool throwOnBeginLoad = false;
    // Applies to each typed read, plain or crypted, even for an absent key; HasValue has its own
    // switch and Find has none.
    bool throwOnRead = false;

    void BeginLoad() override;
    void Synchronize() override;
    bool IsAvailable() override { return true; }

    void WriteInt(const std::wstring& key, int32_t value) override { Write(key, value); }
    std::optional<int32_t> ReadInt(const std::wstring& key) override { return Read<int32_t>(key); }
    // Stored under its own alternative: after WriteInt64(key, 5), ReadInt64 gives 5 while ReadInt
    // gives nullopt, since nothing is converted between widths.
    void WriteInt64(const std::wstring& key, int64_t value) override { Write(key, value); }
    std::optional<int64_t> ReadInt64(const std::wstring& key) override { return Read<int64_t>(key); }
    void WriteDouble(const std::wstring& key, double value) override { Write(key, value); }
    std::optional<double> ReadDouble(const std::wstring& key) override { return Read<double>(key); }
    void WriteString(const std::wstring& key, const std::wstring& value) override { Write(key, value); }
    std::optional<std::wstring> ReadString(const std::wstring& key) override { return Read<std::wstring>(key); }

    void SaveCryptedString(const std::wstring& key, const std::wstring& value, const rdhelper::PropertyFlags&) override
    {
        // The text is kept as it is and only flagged, so Find can show a test both the value and
        // that it came through the crypted path.
        Write(key, value, true);
    }
    std::optional<std::wstring> LoadCryptedString(const std::wstring& key, const rdhelper::PropertyFlags&) override
    {
        // Finds only what was stored with the flag set; a plain string under the same key reads as
        // nullopt.
        return Read<std::wstring>(key, true);
    }

    void WriteByteArray(const std::wstring& key, const rdhelper::ByteArrayTuple& value) override { Write(key, value); }
    std::optional<rdhelper::ByteArrayTuple> ReadByteArray(const std::wstring& key) override
    {
        return Read<rdhelper::ByteArrayTuple>(key);
    }
    void SaveCryptedByteArray(const std::wstring& key, const rdhelper::ByteArrayTuple& value,
                              const rdhelper::PropertyFlags&) override
    {
        Write(key, value, true);
    }
    std::optional<rdhelper::ByteArrayTuple> LoadCryptedByteArray(const std::wstring& key,
                                                                 const rdhelper::PropertyFlags&) override
    {
        return Read<rdhelper::ByteArrayTuple>(key, true);
    }
    std::optional<std::vector<int32_t>> LoadCryptedIntVector(const std::wstring& key,
                                                             const rdhelper::PropertyFlags&) override
    {
        return Read<std::vector<int32_t>>(key, true);
    }
    void SaveCryptedIntVector(const std::wstring& key, const std::vector<int32_t>& value,
                              const rdhelper::PropertyFlags&) override
    {
        Write(key, value, true);
    }
    std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& key,
                                                                     const rdhelper::PropertyFlags&) override
    {
        return Read<std::vector<std::wstring>>(key, true);
    }
    void SaveCryptedStringVector(const std::wstring& key, const std::vector<std::wstring>& value,
                                 const rdhelper::PropertyFlags&) override
    {
        Write(key, value, true);
    }
    std::optional<std::vector<rdhelper::ByteArrayTuple>> LoadCryptedByteArrayVector(const std::wstring& key,
                                                                                    const rdhelper::PropertyFlags&) override
    {
        return Read<std::vector<rdhelper::ByteArrayTuple>>(key, true);
    }
    void SaveCryptedByteArrayVector(const std::wstring& key, const std::vector<rdhelper::ByteArrayTuple>& value,
                                    const rdhelper::PropertyFlags&) override
    {
        Write(key, value, true);
    }

    void WriteStringVector(const std::wstring& key, const std::vector<std::wstring>& value) override { Write(key, value); }
    void WriteIntVector(const std::wstring& key, const std::vector<int32_t>& value) override { Write(key, value); }
    void WriteInt64Vector(const std::wstring& key, const std::vector<int64_t>& value) override { Write(key, value); }
    // The vector types are distinct alternatives too, so even an empty bool vector reads back only
    // through ReadBoolVector, as an empty vector and not as nullopt.
    void WriteBoolVector(const std::wstring& key, const std::vector<bool>& value) override { Write(key, value); }
    void WriteByteArrayVector(const std::wstring& key, const std::vector<rdhelper::ByteArrayTuple>& value) override
    {
        Write(key, value);
    }
    std::optional<std::vector<std::wstring>> ReadStringVector(const std::wstring& key) override
    {
        return Read<std::vector<std::wstring>>(key);
    }
    std::optional<std::vector<int32_t>> ReadIntVector(const std::wstring& key) override
    {
        return Read<std::vector<int32_t>>(key);
    }
    std::optional<std::vector<int64_t>> ReadInt64Vector(const std::wstring& key) override
    {
        return Read<std::vector<int64_t>>(key);
    }
    std::optional<std::vector<bool>> ReadBoolVector(const std::wstring& key) override
    {
        return Read<std::vector<bool>>(key);
    }
    std::optional<std::vector<rdhelper::ByteArrayTuple>> ReadByteArrayVector(const std::wstring& key) override
    {
        return Read<std::vector<rdhelper::ByteArrayTuple>>(key);
    }

    bool DeleteValue(const std::wstring& key) override;
    // Has no effect here: the entries stay and nothing is added to the record.
    void DeleteGroup(const std::wstring&) override {}
    // Asks only whether the key exists, whatever its type or flag, so it can be true where a typed
    // read of that key gives nullopt.
    bool HasValue(const std::wstring& key) override;
    int32_t GetScope() override { return m_scope; }

private:
    // Takes the value already wrapped as a variant, replaces the whole entry, flag included, and
    // records the key but neither the value nor the flag.
    void Write(const std::wstring& key, Stored value, bool encrypted = false);
    // Yields a copy made under the lock, so the result stays good when another thread then
    // overwrites the key.
    template <class T>
    std::optional<T> Read(const std::wstring& key, bool encrypted = false)
    {
        // Comes before the lookup, so a forced failure is an exception and cannot be mistaken for
        // a missing value.
        CheckRead();
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(key);
        // A mismatch of the flag counts as absence, in both directions: a plain read does not see
        // an encrypted entry either.
        if (found == m_values.end() || found->second.encrypted != encrypted)
            return std::nullopt;
        // get_if gives null when another type is held, which turns a type mismatch into nullopt
        // where std::get would throw.
        if (auto* v = std::get_if<T>(&found->second.value))
            return *v;
        return std::nullopt;
    }
    void CheckRead() const;

    // Guards the values and the record of changes.
    mutable std::mutex m_mutex;
    // Plain and encrypted values share one key space: saving a key encrypted replaces its plain
    // entry, and the plain read then finds nothing.
    std::map<std::wstring, Entry> m_values;
    std::vector<std::wstring> m_changes;
    // Set once at construction and only read afterwards, so GetScope needs no lock.
    int32_t m_scope;
};

} // namespace rdtest
