// The preference domains of the user and of the machine: one XML property-list file per domain in
// the user's or the machine's configuration folder. Every change is a locked read-modify-write of
// the whole file, written through a temporary file and a rename, so concurrent writers in several
// processes lose nothing and readers never see half a file. The settings storage sits on top.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace rdplatform {

struct PreferenceValue;
using PreferenceArray = std::vector<PreferenceValue>;
using PreferenceDictionary = std::map<std::string, PreferenceValue>;
using PreferenceData = std::vector<uint8_t>;

// A plist date: seconds since 2001-01-01 00:00:00 UTC.
struct PreferenceDate {
    double secondsSinceReference = 0;
    bool operator==(const PreferenceDate&) const = default;
};

// One node of a property list. Strings and keys are UTF-8; integers are signed 64-bit (larger
// unsigned numbers of foreign files keep their bits).
struct PreferenceValue {
    using Variant = std::variant<bool, int64_t, double, std::string, PreferenceData, PreferenceDate,
                                 PreferenceArray, PreferenceDictionary>;
    Variant value;

    PreferenceValue() : value(false) {}
    template <typename T, typename = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                      !std::is_same_v<std::decay_t<T>, PreferenceValue>>>
    PreferenceValue(T&& v) : value(std::forward<T>(v)) {}
    PreferenceValue(int32_t v) : value(int64_t(v)) {}
    PreferenceValue(const char* v) : value(std::string(v)) {}

    template <typename T> bool Is() const { return std::holds_alternative<T>(value); }
    template <typename T> const T* Get() const { return std::get_if<T>(&value); }
    template <typename T> T* Get() { return std::get_if<T>(&value); }
    bool operator==(const PreferenceValue& other) const { return value == other.value; }
};

class PreferenceStore {
public:
    // The user's domains live in Paths::UserConfigFolder(), the machine's in MachineConfigFolder().
    enum class Scope { User, Machine };

    PreferenceStore(std::string domain, Scope scope);
    PreferenceStore(std::string domain, std::filesystem::path folder);

    const std::string& Domain() const { return m_domain; }
    // <folder>/<domain>.plist. A domain name other than letters, digits, '.', '-' and '_' (or one
    // that starts with '.') names no file: it reads as empty and refuses writes.
    const std::filesystem::path& FilePath() const { return m_file; }

    // A copy of the top-level value; nothing when the key is absent or the file unreadable.
    std::optional<PreferenceValue> CopyValue(const std::string& key) const;
    std::vector<std::string> CopyKeyList() const;
    PreferenceDictionary CopyAll() const;

    // Sets the key, or removes it when the value is absent. False when the file cannot be written.
    bool SetValue(const std::string& key, const std::optional<PreferenceValue>& value);
    // Runs `change` on the current contents under the process mutex and the file lock, and writes
    // the result when `change` answers true. False when the file cannot be written, when it is
    // there but does not parse (it is never replaced; the refusal is logged) and when the result
    // would nest deeper, or make a file larger, than Parse accepts (logged too). `change` may run twice: on a first
    // reading without the lock, and when that wants a change, again on the locked reading.
    bool Update(const std::function<bool(PreferenceDictionary&)>& change);
    // Drops what this process holds of the domain, so the next read sees the file as it is now.
    // Writes are on disk when they return; false when the domain's folder is not usable.
    bool Synchronize();

    // The file format: an XML property list whose root is a dictionary. Parse answers nothing for
    // anything else, for values nested deeper than kMaxDepth levels (the root dictionary is the
    // first), for markup whose nesting it cannot follow and for more than kMaxFileSize bytes.
    static constexpr size_t kMaxDepth = 64;
    static constexpr size_t kMaxFileSize = 32 * 1024 * 1024;
    // Whether `value` nests at most `levels` deep: a scalar or an empty container is one level, a
    // container one more than its deepest element. A top-level value may nest kMaxDepth - 1 deep.
    static bool NestsWithin(const PreferenceValue& value, size_t levels);
    static std::optional<PreferenceDictionary> Parse(std::string_view xml);
    static std::string Serialize(const PreferenceDictionary& dictionary);

private:
    std::string m_domain;
    std::filesystem::path m_file;
};

} // namespace rdplatform
