/*
 * Does the file work of a configuration: removing its files, or copying them into another folder.
 * Delete and Update each pass their whole list of files as one attempt to
 * WithConfigurationRetries, which runs it again from the start after an exception. The waits
 * between tries go through PauseFor, whose behaviour can be replaced for the whole process; the
 * replacement and its mutex are shared by all configurations.
 */
#include "gui/customizable/CustomConfigurationBase.h"

#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <filesystem>
#include <mutex>

namespace rdcustomizable {

namespace fs = std::filesystem;

namespace {

// A static inside a function exists from its first use, so this works whatever the order in which
// global objects are initialised.
std::mutex& ConfigurationPauseMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Read or replace it only with ConfigurationPauseMutex held.
CustomConfigurationBase::PauseFunction& ConfigurationPauseHook()
{
    static CustomConfigurationBase::PauseFunction pause;
    return pause;
}

fs::path ConfigurationNarrowPath(const std::wstring& path)
{
    return fs::path(rdhelper::WStringToUtf8(path));
}

// Runs `attempt` up to the try count, pausing after each failed try (the last one too).
template <typename Attempt>
bool WithConfigurationRetries(const wchar_t* failureContext, Attempt attempt)
{
    // An exception is the only sign of failure, so `attempt` must throw and must bear being run
    // again after half its work. Three failures mean three pauses of 500 ms, so false comes after
    // at least 1.5 s with the default sleep.
    for (int i = 0; i < CustomConfigurationBase::kFileOperationTries; ++i) {
        try {
            attempt();
            return true;
        } catch (const std::exception& e) {
            rdhelper::LogException(failureContext, e);
        }
        CustomConfigurationBase::PauseFor(CustomConfigurationBase::kRetryPause);
    }
    return false;
}

const wchar_t* ConfigurationOkText(bool ok)
{
    return ok ? L"ok" : L"failed";
}

} // namespace

// An empty function brings the default pauses back.
void CustomConfigurationBase::SetPauseFunction(PauseFunction pause)
{
    std::lock_guard lock(ConfigurationPauseMutex());
    ConfigurationPauseHook() = std::move(pause);
}

void CustomConfigurationBase::PauseFor(std::chrono::milliseconds duration)
{
    // Copied under the lock but called outside it, so a long pause blocks no other thread and the
    // function may itself call SetPauseFunction.
    PauseFunction pause;
    {
        std::lock_guard lock(ConfigurationPauseMutex());
        pause = ConfigurationPauseHook();
    }
    if (pause)
        pause(duration);
    else if (rdplatform::MonotonicClock::IsManual())
        rdplatform::MonotonicClock::AdvanceManual(static_cast<uint64_t>(duration.count())); // a test's clock
    else
        rdhelper::SleepMilliseconds(static_cast<uint32_t>(duration.count()));
}

CustomConfigurationBase::CustomConfigurationBase(std::wstring folder) : m_folder(std::move(folder)) {}

std::wstring CustomConfigurationBase::PathOf(const std::wstring& fileName) const
{
    return CustomConfigurationFilePath(m_folder, fileName);
}

std::wstring CustomConfigurationBase::GetLogoPath() const
{
    return PathOf(kLogoFileName);
}

std::wstring CustomConfigurationBase::GetDisclaimerPath() const
{
    return PathOf(kDisclaimerFileName);
}

bool CustomConfigurationBase::Delete()
{
    const std::wstring id = GetString(StringProperty::Id);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CustomConfigurationBase::Delete: delete configuration %1%") % id);
    // fs::remove does not throw for a file that is not there, so missing files are no failure and
    // a retry passes over those already removed. The folder itself stays.
    const bool ok = WithConfigurationRetries(L"CustomConfigurationBase::Delete. Couldn't delete files.", [this] {
        for (const std::wstring& name : GetFileNames())
            fs::remove(ConfigurationNarrowPath(PathOf(name)));
    });
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CustomConfigurationBase::Delete: delete configuration %1% %2%") % id % ConfigurationOkText(ok));
    return ok;
}

bool CustomConfigurationBase::Update(const std::wstring& targetFolder)
{
    const std::wstring id = GetString(StringProperty::Id);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CustomConfigurationBase::Update: copy configuration %1% to %2%") % id % targetFolder);
    const fs::path target = ConfigurationNarrowPath(targetFolder);
    const bool ok = WithConfigurationRetries(L"CustomConfigurationBase::Update. Couldn't replace files.", [&] {
        std::error_code ec;
        // With source and target the same folder there is nothing to copy, and the loop below
        // would delete each file before copying it. An error in the comparison, such as a target
        // that does not exist, gives false and lets the loop run.
        if (fs::equivalent(ConfigurationNarrowPath(m_folder), target, ec))
            return;
        for (const std::wstring& name : GetFileNames()) {
            const fs::path from = ConfigurationNarrowPath(PathOf(name));
            const fs::path to = target / ConfigurationNarrowPath(name);
            // The status follows links, so a link to a regular file is accepted and its content
            // copied, while a directory under one of the names makes the attempt fail.
            const fs::file_status status = fs::status(from);
            if (fs::exists(status) && !fs::is_regular_file(status))
                throw fs::filesystem_error("not a regular file", from, std::make_error_code(std::errc::invalid_argument));
            // The old file goes first, so that a link in its place is replaced, never followed.
            fs::remove(to);
            // A file missing from the source has still been removed from the target, so an old
            // logo does not survive beside a new document.
            if (fs::exists(status))
                fs::copy_file(from, to);
        }
    });
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CustomConfigurationBase::Update: copy configuration %1% to %2% %3%") %
                                         id % targetFolder % ConfigurationOkText(ok));
    return ok;
}

} // namespace rdcustomizable
