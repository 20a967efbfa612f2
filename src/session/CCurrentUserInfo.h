// Who the local user is, for the logins, the invitation texts and the interface: the operating
// system account's short and full name, and the default names that the settings choose for
// meetings and remote control, with the test that rejects unusable names.
#pragma once

#include <memory>
#include <string>

namespace rdhelper {
class ISettings;
}

namespace rdshared {

class CUserInfo {
public:
    virtual ~CUserInfo() = default;
    virtual std::wstring GetUserName() const = 0;
    virtual std::wstring GetFullUserName() const = 0;
    // Nothing asks it; answers an empty text.
    virtual std::wstring GetUserPictureName() const = 0;
};

// The account of the process's real user in the user database: its login name, and the first
// field of its GECOS text as the full name ("&" stands for the capitalised login name).
class CCurrentUserInfo : public CUserInfo {
public:
    std::wstring GetUserName() const override;
    std::wstring GetFullUserName() const override;
    std::wstring GetUserPictureName() const override { return {}; }

private:
    friend std::shared_ptr<CUserInfo> CreateCurrentUserInfo();
    CCurrentUserInfo() = default;
};

inline constexpr const wchar_t* kSystemAdministratorName = L"System Administrator";

std::shared_ptr<CUserInfo> CreateCurrentUserInfo();

// At least two characters, not "System Administrator", and one that is neither punctuation,
// control nor white space.
bool IsUsableUserName(const std::wstring& name);

// The default names read from the process's user settings (empty settings when there are none).
std::wstring GetFirstDefaultMeetingName();
std::wstring GetSecondDefaultMeetingName();
std::wstring GetFirstDefaultRemoteControlName();

// The same rules over given settings and a given account.
std::wstring GetFirstDefaultMeetingName(const rdhelper::ISettings* settings, const CUserInfo& user);
std::wstring GetSecondDefaultMeetingName(const rdhelper::ISettings* settings);
std::wstring GetFirstDefaultRemoteControlName(const rdhelper::ISettings* settings);

} // namespace rdshared
