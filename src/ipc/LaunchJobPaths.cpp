#include "ipc/LaunchJobPaths.h"

#include "platform/Paths.h"

namespace rdhelper {

std::filesystem::path LaunchJobPaths::ServiceDaemonPath()
{
    return rdplatform::Paths::SystemUnitFolder() / kServiceUnit;
}

std::filesystem::path LaunchJobPaths::DesktopAgentPath()
{
    return rdplatform::Paths::UserUnitFolder() / kDesktopUnit;
}

std::filesystem::path LaunchJobPaths::GUIAgentPath()
{
    return rdplatform::Paths::UserUnitFolder() / kGUIUnit;
}

} // namespace rdhelper
