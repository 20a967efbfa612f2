/*
 * Sends the service its start-up facts as numbered values over the IPC link: Announce sends the
 * three version numbers first, then, when it has settings, hands over to SendSettings for the
 * rest. Facts about the process and the machine pass through Read, which takes the function in
 * Sources if one is set and else the matching Real function or PreferredLanguage. Flags and
 * choices come straight from the settings. Nothing is remembered between calls, so a second
 * announcement reads and sends everything again.
 */
#include "gui/shell/GuiPropertyAnnouncement.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/SystemInfo.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"
#include "platform/UserDefaults.h"
#include "screen/CMonitorInfo.h"
#include "session/ClientSettingsKeys.h"
#include "session/SystemUILanguage.h"
#include "settings/ISettings.h"
#include "settings/UserSettingsKeys.h"

#include <cwctype>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace rdgui {

namespace announcement {

namespace CK = rdclientbase::ClientSettingsKeys;
namespace UK = rdshared::UserSettingsKeys;
using Value = GuiPropertyAnnouncement::Value;

constexpr const char* kPreferredLanguagesDefault = "AppleLanguages";

// A decimal number with an optional sign and nothing else; none for anything else or on overflow.
std::optional<int64_t> ReadDecimal(const std::wstring& text)
{
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+'))
        at = 1;
    // Catches both the empty text and a lone sign, which would otherwise pass the loop and read as
    // 0.
    if (at == text.size())
        return std::nullopt;
    uint64_t magnitude = 0;
    // The negative range reaches one further: "-9223372036854775808" is read, the same digits
    // without the sign give none.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; at < text.size(); ++at) {
        if (text[at] < L'0' || text[at] > L'9')
            return std::nullopt;
        const uint64_t digit = uint64_t(text[at] - L'0');
        // Tested before multiplying, so the magnitude cannot wrap. With the positive limit
        // 9223372036854775807 and 922337203685477580 read so far, a digit 7 passes, since (limit -
        // 7) / 10 is that same number; a digit 8 gives ...579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negated while still unsigned, because the magnitude of the lowest int64_t has no positive
    // signed form.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

std::wstring Lower(std::wstring text)
{
    // Works character by character under the process's C locale; the parameter is a copy, so the
    // caller's text stays as it was.
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(wint_t(c)));
    return text;
}

// The first preferred language of the user defaults (a list, or one text from the command line),
// else the system's.
std::wstring PreferredLanguage()
{
    const rdplatform::UserDefaultsValue value =
        rdplatform::UserDefaults::Standard().ObjectForKey(kPreferredLanguagesDefault);
    // A list decides alone: if it is empty or its first entry is no text, the result is empty and
    // the system language is not asked. SendSettings then sends "en".
    if (const auto* list = value.GetArray()) {
        if (list->empty())
            return {};
        const std::wstring* first = list->front().String();
        return first ? *first : std::wstring();
    }
    if (const std::wstring* text = value.String())
        return *text;
    return rdclientbase::GetSystemUILanguage();
}

bool ListIsEmpty(const rdhelper::ISettings& settings, const wchar_t* key)
{
    // Kept in a local because the list pointer below points into it.
    const rdhelper::PropertyValue value = settings.GetValue(key);
    const auto* list = std::get_if<std::vector<std::wstring>>(&value);
    // A value of any other type counts as an empty list, so the flag made from it says "not used".
    return !list || list->empty();
}

// Calls just one of the two, so a source that is set keeps the real query from running. T is
// deduced from both arguments, hence the fallback must be a plain function with exactly the
// source's return type.
template <class T>
T Read(const std::function<T()>& source, T (*fallback)())
{
    return source ? source() : fallback();
}

// These wrappers give Read functions without parameters: they fix arguments such as "IDS_LNG" and
// cast the monitor count to the type its source returns.
uint32_t RealModuleType() { return rdhelper::GetModuleType(); }
std::wstring RealInterfaceLanguage() { return GetLocalizedWString(L"IDS_LNG"); }
std::wstring RealCountryCode() { return rdhelper::GetCountryCode(); }
bool RealIsAdministrator() { return rdhelper::IsCurrentUserInAdminGroup(); }
uint32_t RealMonitorCount() { return uint32_t(rdshared::CMonitorInfo::getInstance()->GetMonitorCount()); }

void SendSettings(rdinterprocessbase::InterProcessBase& link, const rdhelper::ISettings& settings,
                  const GuiPropertyAnnouncement::Sources& sources)
{
    const auto send = [&link](Value number, int64_t value) { link.SendValueToService(number, value); };
    // Flags have no form of their own on the link; they travel as the numbers 1 and 0.
    const auto flag = [&send](Value number, bool value) { send(number, value ? 1 : 0); };

    send(Value::Module, int64_t(Read(sources.moduleType, &RealModuleType)));
    link.SendTextToService(Value::RDLanguage, Read(sources.interfaceLanguage, &RealInterfaceLanguage));
    const std::wstring language = Lower(Read(sources.preferredLanguage, &PreferredLanguage));
    // "de-DE" goes out as "de-de", and an empty language as "en". The interface language above is
    // sent unchanged, without such a default.
    link.SendTextToService(Value::WindowsLanguage, language.empty() ? std::wstring(L"en") : language);
    link.SendTextToService(Value::WindowsCountry, Read(sources.countryCode, &RealCountryCode));
    send(Value::WindowsVersion, GuiPropertyAnnouncement::kPlatformCode);
    flag(Value::AutoStartAsService, settings.GetBool(CK::kAlways_Online));
    send(Value::PasswordStrength, settings.GetInt(CK::kSecurity_PasswordStrength));
    // Tells only whether the list has entries, not which.
    flag(Value::BlacklistUsed, !ListIsEmpty(settings, CK::kBlacklist));
    flag(Value::WhitelistUsed, !ListIsEmpty(settings, CK::kWhitelist));
    // The second list is read only when the first is empty.
    flag(Value::BlackWhitelistAccounts,
         !ListIsEmpty(settings, CK::kWhitelistBuddy) || !ListIsEmpty(settings, CK::kBlacklistBuddy));
    flag(Value::OptionsOnlyAdmin, settings.GetBool(CK::kSecurity_Adminrights));
    flag(Value::UserIsAdministrator, Read(sources.isAdministrator, &RealIsAdministrator));
    // Constant: no setting is read for it.
    flag(Value::QuickButtonDisabled, true);
    send(Value::AccessControlIncoming, settings.GetInt(CK::kAccessControl_AC_Server_AccessControlType));
    send(Value::AccessControlOutgoing, settings.GetInt(UK::AccessControl_AC_Client_AccessControlType));
    flag(Value::DisplayNameUsed, !settings.GetString(UK::Username).empty());
    send(Value::NumberOfMonitors, int64_t(Read(sources.monitorCount, &RealMonitorCount)));
    // Inverted: the setting being on sends 0, as with the chat flag at the end.
    flag(Value::AppSelSetInOptions, !settings.GetBool(UK::AccessControl_AC_Pres_Autostart));
    // Whether a password protects the options, never the password.
    flag(Value::OptionsPasswordSafe, !settings.GetString(CK::kOptionsPasswordAES).empty());
    send(Value::PreferredConnectionMode, settings.GetInt(UK::PreferredMode));
    flag(Value::ChatToMachineDisabled, !settings.GetBool(CK::kChatToThisMachine));
}

} // namespace announcement

void GuiPropertyAnnouncement::SendVersion(rdinterprocessbase::InterProcessBase& link, const std::wstring& major,
                                          const std::wstring& minor, const std::wstring& build)
{
    // Holds pointers to the caller's texts, which need to live only for this call.
    const std::pair<Value, const std::wstring*> versions[] = {
        {VersionMajor, &major}, {VersionMinor, &minor}, {VersionBuild, &build}};
    for (const auto& [number, text] : versions) {
        // Tests for a value, not for non-zero, so the text "0" is sent as 0.
        const std::optional<int64_t> value = announcement::ReadDecimal(*text);
        if (!value) {
            RD_LOG(rdhelper::LogLevel::Critical, L"Invalid RD_MAJOR_VERSION/RD_MINOR_VERSION/RD_BUILDNUMBER");
            return;
        }
        link.SendValueToService(number, *value);
    }
}

void GuiPropertyAnnouncement::Announce(rdinterprocessbase::InterProcessBase& link,
                                       const std::shared_ptr<rdhelper::ISettings>& settings, const Sources& sources)
{
    SendVersion(link, rdinterprocessbase::kIpcVersionMajor, rdinterprocessbase::kIpcVersionMinor,
                rdinterprocessbase::kIpcVersionBuild);
    // Runs even when a version text was refused, as SendVersion reports nothing back; null
    // settings leave it at the version values.
    if (settings)
        announcement::SendSettings(link, *settings, sources);
}

} // namespace rdgui
