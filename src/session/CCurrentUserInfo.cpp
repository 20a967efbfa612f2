#include "session/CCurrentUserInfo.h"

#include "core/TextConversion.h"
#include "settings/ISettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cwctype>
#include <vector>

namespace rdshared {

namespace {

namespace K = UserSettingsKeys;

struct AccountNames {
    std::string login;
    std::string gecos;
};

AccountNames ReadAccount()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found)
        return {};
    return {found->pw_name ? found->pw_name : "", found->pw_gecos ? found->pw_gecos : ""};
}

std::string FullNameFromGecos(const AccountNames& account)
{
    const std::string field = account.gecos.substr(0, account.gecos.find(','));
    std::string name;
    for (char c : field) {
        if (c != '&') {
            name += c;
            continue;
        }
        std::string login = account.login;
        if (!login.empty())
            login[0] = char(std::toupper(static_cast<unsigned char>(login[0])));
        name += login;
    }
    return name;
}

std::wstring Text(const rdhelper::ISettings* settings, const wchar_t* key)
{
    return settings ? settings->GetString(key) : std::wstring();
}

} // namespace

std::wstring CCurrentUserInfo::GetUserName() const
{
    return rdhelper::Utf8ToWString(ReadAccount().login);
}

std::wstring CCurrentUserInfo::GetFullUserName() const
{
    return rdhelper::Utf8ToWString(FullNameFromGecos(ReadAccount()));
}

std::shared_ptr<CUserInfo> CreateCurrentUserInfo()
{
    return std::shared_ptr<CUserInfo>(new CCurrentUserInfo());
}

bool IsUsableUserName(const std::wstring& name)
{
    if (name.size() < 2 || name == kSystemAdministratorName)
        return false;
    for (wchar_t c : name)
        if (!std::iswpunct(wint_t(c)) && !std::iswcntrl(wint_t(c)) && !std::iswspace(wint_t(c)))
            return true;
    return false;
}

std::wstring GetFirstDefaultMeetingName(const rdhelper::ISettings* settings, const CUserInfo& user)
{
    const std::wstring meetingName = Text(settings, K::Meeting_UserName);
    if (!meetingName.empty() && meetingName != kSystemAdministratorName)
        return meetingName;
    std::wstring name = Text(settings, K::Username);
    if (!IsUsableUserName(name))
        name = user.GetFullUserName();
    if (!IsUsableUserName(name))
        name = user.GetUserName();
    return name;
}

std::wstring GetSecondDefaultMeetingName(const rdhelper::ISettings* settings)
{
    return Text(settings, K::Meeting_UserName);
}

std::wstring GetFirstDefaultRemoteControlName(const rdhelper::ISettings* settings)
{
    std::wstring name;
    if (settings && settings->GetBool(K::BuddyLoginState)) {
        name = settings->GetString(K::BuddyDisplayName);
        if (name.empty())
            name = settings->GetString(K::BuddyLoginName);
    }
    if (name.empty())
        name = Text(settings, K::Username);
    return name;
}

std::wstring GetFirstDefaultMeetingName()
{
    const auto settings = UserSettingsInstance.Get();
    return GetFirstDefaultMeetingName(settings.get(), *CreateCurrentUserInfo());
}

std::wstring GetSecondDefaultMeetingName()
{
    return GetSecondDefaultMeetingName(UserSettingsInstance.Get().get());
}

std::wstring GetFirstDefaultRemoteControlName()
{
    return GetFirstDefaultRemoteControlName(UserSettingsInstance.Get().get());
}

} // namespace rdshared
