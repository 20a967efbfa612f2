#include "ipc/AuthorizationPluginHelper.h"

#include "platform/AuthorizationDatabase.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <algorithm>
#include <system_error>

#include <syslog.h>

using rdplatform::AuthorizationDatabase;
using rdplatform::PreferenceArray;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceValue;

namespace {

bool Contains(const PreferenceArray& array, const std::string& entry)
{
    return std::any_of(array.begin(), array.end(), [&](const PreferenceValue& v) {
        const std::string* text = v.Get<std::string>();
        return text && *text == entry;
    });
}

} // namespace

std::filesystem::path AuthorizationPluginHelper::PluginPath()
{
    return rdplatform::Paths::MachineLibraryFolder() / kPluginFileName;
}

void AuthorizationPluginHelper::addAuthPluginMechanism()
{
    changeAuthPluginMechanismWithRemove(false);
}

void AuthorizationPluginHelper::removeAuthPluginMechanism()
{
    changeAuthPluginMechanismWithRemove(true);
}

void AuthorizationPluginHelper::changeAuthPluginMechanismWithRemove(bool remove)
{
    const std::string entry = authPluginMechanismEntry();
    std::error_code ec;
    if (!remove && !std::filesystem::exists(PluginPath(), ec)) {
        rdplatform::SystemLog::Write(LOG_ERR, "RondelmarkAuthPlugin couldn't be located!");
        return;
    }
    PreferenceDictionary definition;
    PreferenceArray mechanisms;
    if (rightsWithRightsDictionary(&definition, &mechanisms) != kStatusSuccess)
        return;
    if (Contains(mechanisms, entry) != remove)
        return; // already as asked
    const std::optional<PreferenceArray> changed =
        remove ? removeMechanismString(entry, mechanisms) : addMechanismString(entry, mechanisms, kInsertionPrefix);
    if (!changed)
        return;
    definition["mechanisms"] = *changed;
    AuthorizationDatabase database;
    const int32_t status = database.RightSet(kRightName, definition);
    if (status != 0)
        rdplatform::SystemLog::Write(LOG_ERR, std::string("The rights entry ") + kRightName +
                                                  " couldn't be written back (error:" + std::to_string(status) + ")");
}

int32_t AuthorizationPluginHelper::rightsWithRightsDictionary(PreferenceDictionary* outDefinition,
                                                              PreferenceArray* outMechanisms)
{
    PreferenceDictionary definition;
    if (const int32_t status = AuthorizationDatabase().RightGet(kRightName, definition))
        return status;
    const auto found = definition.find("class");
    if (const int32_t status = isAuthorizationClassValid(found == definition.end() ? nullptr : &found->second))
        return status;
    const auto mechanisms = definition.find("mechanisms");
    if (mechanisms == definition.end() || !mechanisms->second.Is<PreferenceArray>())
        return kStatusMalformed;
    if (outMechanisms)
        *outMechanisms = *mechanisms->second.Get<PreferenceArray>();
    if (outDefinition)
        *outDefinition = std::move(definition);
    return kStatusSuccess;
}

std::string AuthorizationPluginHelper::authPluginMechanismEntry()
{
    return std::string(kPluginName) + ":" + kMechanismName;
}

int32_t AuthorizationPluginHelper::isAuthorizationClassValid(const PreferenceValue* value)
{
    const std::string* text = value ? value->Get<std::string>() : nullptr;
    if (!text || text->empty())
        return kStatusMalformed;
    return *text == kRequiredClass ? kStatusSuccess : kStatusWrongClass;
}

std::optional<PreferenceArray> AuthorizationPluginHelper::removeMechanismString(const std::string& entry,
                                                                                const PreferenceArray& array)
{
    if (!Contains(array, entry))
        return std::nullopt;
    PreferenceArray copy;
    for (const PreferenceValue& element : array) {
        const std::string* text = element.Get<std::string>();
        if (!text || *text != entry)
            copy.push_back(element);
    }
    return copy;
}

std::optional<PreferenceArray> AuthorizationPluginHelper::addMechanismString(const std::string& entry,
                                                                             const PreferenceArray& array,
                                                                             const std::string& prefix)
{
    const auto anchor = std::find_if(array.begin(), array.end(), [&](const PreferenceValue& v) {
        const std::string* text = v.Get<std::string>();
        return text && text->compare(0, prefix.size(), prefix) == 0;
    });
    if (anchor == array.end())
        return std::nullopt;
    PreferenceArray copy = array;
    copy.insert(copy.begin() + (anchor - array.begin()), PreferenceValue(entry));
    return copy;
}

bool AuthorizationPluginHelper::shouldAuthPluginBeAddedToDatabase()
{
    PreferenceArray mechanisms;
    if (rightsWithRightsDictionary(nullptr, &mechanisms) != kStatusSuccess)
        return true;
    return !Contains(mechanisms, authPluginMechanismEntry());
}

bool AuthorizationPluginHelper::shouldAuthPluginBeRemovedFromDisk()
{
    PreferenceArray mechanisms;
    if (rightsWithRightsDictionary(nullptr, &mechanisms) != kStatusSuccess)
        return false;
    return !Contains(mechanisms, authPluginMechanismEntry());
}

bool AuthorizationPluginHelper::deleteAuthPluginFromDisk()
{
    if (!shouldAuthPluginBeRemovedFromDisk()) {
        rdplatform::SystemLog::Write(LOG_ERR, std::string("RondelmarkAuthPlugin stays: the rights entry ") + kRightName +
                                                  " still uses it or could not be read");
        return false;
    }
    std::error_code ec;
    std::filesystem::remove(PluginPath(), ec);
    if (ec) {
        rdplatform::SystemLog::Write(LOG_ERR, "RondelmarkAuthPlugin couldn't be deleted: " + ec.message());
        return false;
    }
    return true;
}

void RemoveAuthPluginMechanism()
{
    AuthorizationPluginHelper::removeAuthPluginMechanism();
}
