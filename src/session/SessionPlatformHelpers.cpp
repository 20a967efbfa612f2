#include "session/SessionPlatformHelpers.h"

#include "ipc/InterProcessBase.h"
#include "platform/ScreenLock.h"

namespace rdshared {

void lockScreen()
{
    lockScreen(rdplatform::SystemSessionTool());
}

void lockScreen(const std::string& program)
{
    if (!program.empty())
        rdplatform::StartScreenLock(program);
}

bool isServiceRunning()
{
    const auto link = InterProcessSharedInstance.Get();
    return link && link->IsConnectedToService();
}

} // namespace rdshared
