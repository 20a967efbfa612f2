#include "platform/UserDefaults.h"

#include <vector>

namespace rdplatform {
namespace {

// Lenient UTF-8: each byte that starts no valid sequence becomes U+FFFD.
std::wstring DecodeUtf8(const std::string& bytes)
{
    std::wstring text;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = length != 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and numbers past U+10FFFF are no characters.
        static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && c >= kSmallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (valid) {
            text.push_back(static_cast<wchar_t>(c));
            i += length;
        } else {
            text.push_back(L'\uFFFD');
            ++i;
        }
    }
    return text;
}

} // namespace

UserDefaults& UserDefaults::Standard()
{
    static UserDefaults standard;
    return standard;
}

UserDefaultsValue UserDefaults::ObjectForKey(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    return it == m_values.end() ? UserDefaultsValue() : it->second;
}

void UserDefaults::SetObject(const std::string& key, const UserDefaultsValue& value)
{
    if (value.IsNil()) {
        RemoveObject(key);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_values[key] = value;
    }
    Notify(key, value);
}

void UserDefaults::RemoveObject(const std::string& key)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_values.erase(key) == 0)
            return;
    }
    Notify(key, UserDefaultsValue());
}

std::optional<std::wstring> UserDefaults::StringForKey(const std::string& key) const
{
    const UserDefaultsValue value = ObjectForKey(key);
    if (!value.IsString() && !value.IsNumber())
        return std::nullopt;
    return value.StringValue();
}

int64_t UserDefaults::IntegerForKey(const std::string& key) const
{
    return ObjectForKey(key).LongLongValue();
}

double UserDefaults::DoubleForKey(const std::string& key) const
{
    return ObjectForKey(key).DoubleValue();
}

bool UserDefaults::BoolForKey(const std::string& key) const
{
    return ObjectForKey(key).BoolValue();
}

void UserDefaults::RegisterArguments(int argc, const char* const* argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-')
            continue;
        const char* value = argv[i + 1] ? argv[i + 1] : "";
        SetObject(argument.substr(1), DecodeUtf8(value));
        ++i;
    }
}

UserDefaults::ObserverId UserDefaults::AddObserver(const std::string& key, ChangeCallback callback)
{
    std::lock_guard lock(m_mutex);
    const ObserverId id = m_nextObserverId++;
    m_observers.emplace(id, Observer{key, std::make_shared<const ChangeCallback>(std::move(callback))});
    return id;
}

void UserDefaults::RemoveObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

void UserDefaults::Notify(const std::string& key, const UserDefaultsValue& value)
{
    std::vector<std::pair<ObserverId, std::shared_ptr<const ChangeCallback>>> due;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, observer] : m_observers)
            if (observer.key.empty() || observer.key == key)
                due.emplace_back(id, observer.callback);
    }
    for (const auto& [id, callback] : due) {
        // Skip an observer that an earlier callback of this round removed.
        {
            std::lock_guard lock(m_mutex);
            if (m_observers.find(id) == m_observers.end())
                continue;
        }
        (*callback)(key, value);
    }
}

} // namespace rdplatform

