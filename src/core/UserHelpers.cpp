#include "core/UserHelpers.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/UserAccount.h"

namespace rdhelper {

bool IsConsoleUser(int64_t uid)
{
    return GetConsoleUserId() == uid;
}

bool IsLocalConsoleAvailable()
{
    const int64_t first = GetConsoleUserId();
    return GetConsoleUserId() == first;
}

std::wstring GetUserNameForUid(uint32_t uid)
{
    const std::string name = rdplatform::UserNameOfUser(uid);
    if (name.empty()) {
        RD_LOG(LogLevel::Warning, L"uid unknown");
        return L"unknown";
    }
    return Utf8ToWString(name);
}

std::wstring GetUserName()
{
    return Utf8ToWString(rdplatform::UserNameOfUser(rdplatform::RealUserId()));
}

} // namespace rdhelper
