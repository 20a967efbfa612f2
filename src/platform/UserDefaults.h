// The process's standard user defaults: a thread-safe key/value store, filled at start from the
// "-Key value" pairs of the command line, with change callbacks. The start-up queries (agent
// role, edition named on the command line) read it.
#pragma once

#include "platform/UserDefaultsValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdplatform {

class UserDefaults {
public:
    // The key and the new value (nil when the key was removed).
    using ChangeCallback = std::function<void(const std::string& key, const UserDefaultsValue& value)>;
    using ObserverId = uint64_t;

    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide store.
    static UserDefaults& Standard();

    // Nil when the key is absent.
    UserDefaultsValue ObjectForKey(const std::string& key) const;
    // Setting nil removes the key.
    void SetObject(const std::string& key, const UserDefaultsValue& value);
    void RemoveObject(const std::string& key);

    // The typed reads accept what a command line gives, a text, as well as numbers:
    // a text, or a number as decimal text; nothing for other values and absent keys.
    std::optional<std::wstring> StringForKey(const std::string& key) const;
    // A number, or a text read as decimal; 0 otherwise.
    int64_t IntegerForKey(const std::string& key) const;
    double DoubleForKey(const std::string& key) const;
    // A number that is not 0; a text "YES"/"true" (any case) or a non-zero integer; else false.
    bool BoolForKey(const std::string& key) const;

    // Takes each argument "-Key" (after argv[0]) with the argument that follows it as the text
    // value of Key, whatever that argument looks like ("-Offset -1" works). Arguments that do not
    // start with a single '-' are skipped, and so is a last "-Key" without a value. Invalid UTF-8
    // becomes U+FFFD.
    void RegisterArguments(int argc, const char* const* argv);

    // Calls back after each set or removal of the key (every key when `key` is empty), on the
    // changing thread and without the store's lock held, so a callback may use the store.
    ObserverId AddObserver(const std::string& key, ChangeCallback callback);
    // No call starts after this returns; one already running on another thread may finish.
    void RemoveObserver(ObserverId id);

private:
    struct Observer {
        std::string key;
        std::shared_ptr<const ChangeCallback> callback;
    };

    void Notify(const std::string& key, const UserDefaultsValue& value);

    mutable std::mutex m_mutex;
    std::map<std::string, UserDefaultsValue> m_values;
    std::map<ObserverId, Observer> m_observers;
    ObserverId m_nextObserverId = 1;
};

} // namespace rdplatform
