#include "ipc/PlatformHelpers.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/DisplayPower.h"
#include "platform/FileMove.h"
#include "platform/Paths.h"

namespace rdhelper {

namespace {

std::filesystem::path ExpandHome(const std::wstring& path)
{
    const std::string text = WStringToUtf8(path);
    if (text == "~")
        return rdplatform::Paths::HomeFolder();
    if (text.compare(0, 2, "~/") == 0)
        return rdplatform::Paths::HomeFolder() / text.substr(2);
    return text;
}

} // namespace

void WakeUpDisplay()
{
    RD_LOG(LogLevel::Info, L"DisplayWakeup > 10.6");
    rdplatform::DisplayPower& power = rdplatform::DisplayPower::Current();
    power.ReportUserActivity();
    power.SwitchDisplayOn();
}

uint32_t GetPlatformCode()
{
    return kPlatformCode;
}

std::wstring GetTempDirectory()
{
    return Utf8ToWString(rdplatform::Paths::TemporaryFolder().string());
}

uint64_t GetMemorySizeForCaches()
{
    return kMemorySizeForCaches;
}

bool MoveFile(const std::wstring& from, const std::wstring& to)
{
    return rdplatform::FileMove::Move(ExpandHome(from), ExpandHome(to));
}

} // namespace rdhelper
