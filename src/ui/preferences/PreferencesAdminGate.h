// Who may change the preferences when "Security_Adminrights" asks for administrator rights: root
// and the members of the administrators' groups. The groups are "sudo" and "wheel" unless policy
// names others under "Security_AdminGroups" (comma-separated); a value the user set himself does
// not count, or he could name his own group. Tests replace the membership check.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rdgui {

class PreferencesAdminGate {
public:
    static constexpr const wchar_t* kAdminRightsKey = L"Security_Adminrights";
    static constexpr const wchar_t* kAdminGroupsKey = L"Security_AdminGroups";

    using MembershipTest = std::function<bool(const std::string& group)>;

    static std::vector<std::string> AdministratorGroups();
    static bool isCurrentUserInAdminGroup();
    // The preferences may be changed: the setting asks for no rights, or the user has them.
    static bool ControlsEnabled();
    // An empty test restores the user database's.
    static void SetMembershipTest(MembershipTest test);
};

} // namespace rdgui
