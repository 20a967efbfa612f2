/*
 * Decides whether the current user may change the preferences by matching the real user id against
 * a list of group names. The check is a replaceable function shared by the whole process and
 * guarded by a lock, while the setting and the group list are read afresh on every call, so a
 * policy change counts from the next question on.
 */
#include "ui/preferences/PreferencesAdminGate.h"

#include "core/TextConversion.h"
#include "platform/UserAccount.h"
#include "settings/RDUserDefaults.h"

#include <algorithm>
#include <mutex>

namespace rdgui {

namespace {

std::mutex g_testLock;
PreferencesAdminGate::MembershipTest g_test;

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::vector<std::string> PreferencesAdminGate::AdministratorGroups()
{
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    std::vector<std::string> groups;
    if (defaults->isEnforcedForKey(kAdminGroupsKey)) {
        const std::string named = rdhelper::WStringToUtf8(defaults->stringForKey(kAdminGroupsKey).value_or(L""));
        // A missing comma is clamped to the end of the text, so the last piece is taken and start
        // then passes the size. "ops, ,it" yields "ops" and "it"; an enforced but blank value
        // yields nothing and falls to the names below.
        for (std::size_t start = 0; start <= named.size();) {
            const std::size_t end = std::min(named.find(',', start), named.size());
            if (std::string group = Trimmed(named.substr(start, end - start)); !group.empty())
                groups.push_back(std::move(group));
            start = end + 1;
        }
    }
    if (groups.empty())
        groups = {"sudo", "wheel"};
    return groups;
}

bool PreferencesAdminGate::isCurrentUserInAdminGroup()
{
    MembershipTest test;
    {
        // Only the copy is made under the lock, so the test may itself call SetMembershipTest
        // without blocking.
        std::lock_guard lock(g_testLock);
        test = g_test;
    }
    const uint32_t uid = rdplatform::RealUserId();
    // The shortcut for root belongs to the built-in check; a replaced test decides for uid 0 as
    // well.
    if (!test) {
        if (uid == 0)
            return true;
        test = [uid](const std::string& group) { return rdplatform::IsUserInGroup(uid, group); };
    }
    for (const std::string& group : AdministratorGroups())
        if (test(group))
            return true;
    return false;
}

bool PreferencesAdminGate::ControlsEnabled()
{
    return !rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(kAdminRightsKey) || isCurrentUserInAdminGroup();
}

void PreferencesAdminGate::SetMembershipTest(MembershipTest test)
{
    std::lock_guard lock(g_testLock);
    g_test = std::move(test);
}

} // namespace rdgui
