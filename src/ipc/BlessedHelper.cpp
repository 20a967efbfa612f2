#include "ipc/BlessedHelper.h"

#include "core/Logging.h"
#include "core/VersionString.h"
#include "core/TextConversion.h"
#include "ipc/HelperInstallation.h"
#include "ipc/ProcessControl.h"
#include "platform/ProcessSpawn.h"

#include <boost/format.hpp>

#include <system_error>

namespace rdhelper {

namespace fs = std::filesystem;

BlessedHelper::Installation BlessedHelper::Running()
{
    return {HelperInstallation::SocketPath(), HelperInstallation::Prefix(), WStringToUtf8(kBuildVersionNumber)};
}

std::optional<HelperClient> BlessedHelper::helper() const
{
    HelperClient client(m_installation.socketPath);
    const std::optional<std::string> installed = client.version();
    RD_LOG(LogLevel::Info, boost::wformat(L"Installed helper version: %1%; own bundle version: %2%") %
                               (installed ? Utf82WString(*installed) : std::wstring(L"(null)")) %
                               Utf82WString(m_installation.version));
    if (!installed) {
        RD_LOG(LogLevel::Error, L"BlessedHelper: the helper does not answer");
        return std::nullopt;
    }
    const std::optional<bool> update = client.needsUpdate(m_installation.prefix.string());
    if (*installed != m_installation.version || !update || *update) {
        // The helper comes with the product's package; a mismatch is fixed by installing it again.
        RD_LOG(LogLevel::Error, L"BlessedHelper: the installed helper does not serve this installation");
        return std::nullopt;
    }
    return client;
}

bool BlessedHelper::runBlessedHelperWithArguments(HelperArguments arguments, const std::function<void()>& onSuccess) const
{
    const std::optional<HelperClient> client = helper();
    if (!client)
        return false;
    arguments.bundlePath = m_installation.prefix.string();
    const bool done = client->runWithArguments(arguments);
    client->terminate();
    if (done && onSuccess)
        onSuccess();
    return done;
}

bool launchPrivilegedHelperWithArguments(const HelperArguments& arguments, const std::function<void()>& onSuccess)
{
    return BlessedHelper().runBlessedHelperWithArguments(arguments, onSuccess);
}

bool launchHelperWithArguments(const HelperArguments& arguments)
{
    return launchHelperWithArguments(arguments, HelperInstallation::HelperProgram());
}

bool launchHelperWithArguments(const HelperArguments& arguments, const fs::path& helperProgram)
{
    std::error_code ec;
    if (helperProgram.empty() || !fs::is_regular_file(helperProgram, ec)) {
        RD_LOG(LogLevel::Error, boost::wformat(L"Helper not found on Path: %1%") % Utf82WString(helperProgram.string()));
        return false;
    }
    const rdplatform::SpawnResult started =
        rdplatform::SpawnProcess(helperProgram.string(), arguments.argumentsAsArray(), rdplatform::CurrentEnvironment());
    if (started.processId < 0) {
        RD_LOG(LogLevel::Error, boost::wformat(L"launchHelperWithArguments(): %1% did not start (%2%)") %
                                    Utf82WString(helperProgram.string()) % started.error);
        return false;
    }
    rdplatform::ReapInBackground(started.processId);
    return true;
}

bool LaunchHelper(const HelperArguments& arguments)
{
    return launchHelperWithArguments(arguments);
}

bool LaunchPrivilegedHelper(const HelperArguments& arguments, bool loadAgents)
{
    return LaunchPrivilegedHelper(arguments, loadAgents, BlessedHelper());
}

bool LaunchPrivilegedHelper(const HelperArguments& arguments, bool loadAgents, const BlessedHelper& helper)
{
    return helper.runBlessedHelperWithArguments(arguments, [loadAgents] {
        if (loadAgents)
            ::LoadLaunchAgents(); // logs each step that failed; the helper's answer stands
    });
}

} // namespace rdhelper
