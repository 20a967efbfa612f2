#include "session/ClientPlatformAnswers.h"

#include "core/TextConversion.h"
#include "platform/FoundationServices.h"
#include "platform/Paths.h"
#include "platform/UserAccount.h"

namespace rdclientbase {

std::wstring HomeDirectoryFor(const std::string& userName, const std::string& homeFolder)
{
    if (userName == "root")
        return L"/";
    // Exactly one separator at the end, also for a folder given with its own.
    std::string folder = homeFolder;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return rdhelper::Utf8ToWString(folder) + L"/";
}

std::wstring GetHomeDirectory()
{
    return HomeDirectoryFor(rdplatform::UserNameOfUser(rdplatform::RealUserId()),
                            rdplatform::Paths::HomeFolder().string());
}

std::wstring WideFromUtf8(const std::string& utf8) { return rdhelper::Utf8ToWString(utf8); }

uint32_t GetNumberOfPhysicalProcessors() { return rdplatform::getNumberOfPhysicalProcessors(); }

uint32_t GetMaximumFrequencyOfProcessors() { return rdplatform::getMaximumFrequencyOfProcessors(); }

} // namespace rdclientbase
