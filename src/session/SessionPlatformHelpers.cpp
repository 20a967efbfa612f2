#include "session/SessionPlatformHelpers.h"

#include "ipc/InterProcessBase.h"
#include "platform/ScreenLock.h"

namespace rdshared {

void LockScreen()
{
    LockScreen(rdplatform::SystemSessionTool());
}

void LockScreen(const std::string& program)
{
    if (!program.empty())
        rdplatform::StartScreenLock(program);
}

bool IsServiceRunning()
{
    const auto link = InterProcessSharedInstance.Get();
    return link && link->IsConnectedToService();
}

} // namespace rdshared
