#include "ipc/UserIdentity.h"

#include "platform/UserAccount.h"

namespace rdhelper {

bool IsCurrentUserRootUser()
{
    return rdplatform::RealUserId() == 0;
}

bool IsCurrentUserInAdminGroup()
{
    return rdplatform::IsAdministrator(rdplatform::RealUserId());
}

uint32_t GetCurrentUserID()
{
    return rdplatform::RealUserId();
}

int64_t GetConsoleUserID()
{
    return rdplatform::ConsoleUserId();
}

} // namespace rdhelper
