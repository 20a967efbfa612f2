#include "ipc/HelperInstallation.h"

#include "platform/Paths.h"

#include <system_error>

namespace rdhelper {

namespace fs = std::filesystem;

fs::path HelperInstallation::ProgramFolder()
{
    std::error_code ec;
    const fs::path executable = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path() : executable.parent_path();
}

fs::path HelperInstallation::Prefix()
{
    const fs::path folder = ProgramFolder();
    return folder.empty() ? folder : folder.parent_path();
}

fs::path HelperInstallation::HelperProgram()
{
    const fs::path folder = ProgramFolder();
    return folder.empty() ? folder : folder / kHelperProgram;
}

fs::path HelperInstallation::SocketPath()
{
    return rdplatform::Paths::MachineHelperFolder() / kSocketName;
}

} // namespace rdhelper
