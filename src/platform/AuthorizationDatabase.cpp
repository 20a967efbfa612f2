#include "platform/AuthorizationDatabase.h"

#include "platform/Paths.h"

#include <system_error>

namespace rdplatform {

AuthorizationDatabase::AuthorizationDatabase() : AuthorizationDatabase(Paths::MachineConfigFolder()) {}

AuthorizationDatabase::AuthorizationDatabase(const std::filesystem::path& folder) : m_store(kDomain, folder) {}

int32_t AuthorizationDatabase::RightGet(const std::string& right, PreferenceDictionary& definition) const
{
    const std::optional<PreferenceValue> stored = m_store.CopyValue(right);
    if (stored) {
        const PreferenceDictionary* dictionary = stored->Get<PreferenceDictionary>();
        if (!dictionary)
            return kInternal;
        definition = *dictionary;
        return kSuccess;
    }
    if (right != kLoginConsoleRight)
        return kDenied;
    definition = {{"class", kLoginConsoleClass}, {"mechanisms", PreferenceArray{kLoginConsoleMechanism}}};
    return kSuccess;
}

int32_t AuthorizationDatabase::RightSet(const std::string& right, const PreferenceDictionary& definition)
{
    std::error_code ec;
    std::filesystem::create_directories(m_store.FilePath().parent_path(), ec);
    return m_store.SetValue(right, PreferenceValue(definition)) ? kSuccess : kInternal;
}

} // namespace rdplatform
