#include "gui/client/DecodedFrameFile.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/AtomicFile.h"
#include "platform/MonotonicClock.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "screen/CBitmapBuffer.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

namespace rdgui {

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::optional<std::filesystem::path>& Configured()
{
    static std::optional<std::filesystem::path> path;
    return path;
}

// The copies still allowed, in thousandths of one, refilled with time; full again at each Configure.
struct WriteBudget {
    uint64_t credit = uint64_t(DecodedFrameFile::kWriteBurst) * 1000;
    uint64_t since = 0;

    bool Take()
    {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        if (since != 0 && now > since)
            credit = std::min<uint64_t>(uint64_t(DecodedFrameFile::kWriteBurst) * 1000,
                                        credit + (now - since) * DecodedFrameFile::kWritesPerSecond);
        since = now;
        if (credit < 1000)
            return false;
        credit -= 1000;
        return true;
    }
};

WriteBudget& Budget()
{
    static WriteBudget budget;
    return budget;
}

// Never destroyed: its summary must not be logged while the process's statics go.
rdhelper::LogRepeatLimiter& Limiter()
{
    static auto* const limiter = new rdhelper::LogRepeatLimiter([] { return std::wstring(L"DecodedFrameFile"); });
    return *limiter;
}

// One component, nothing that leads out of the folder or hides in it.
bool IsBareFileName(const std::string& name)
{
    return !name.empty() && name.size() <= DecodedFrameFile::kMaxNameLength && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string PamImage(uint32_t frame, const rdshared::CBitmapBuffer& bitmap)
{
    const uint32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
    std::string image = (boost::format("P7\nWIDTH %1%\nHEIGHT %2%\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n# frame "
                                       "%3%\nENDHDR\n") %
                         width % height % frame)
                            .str();
    const std::size_t header = image.size();
    image.resize(header + std::size_t(width) * height * 4);
    char* out = image.data() + header;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bitmap.GetData() + std::size_t(y) * bitmap.GetStride();
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            // B, G, R, A in memory.
            out[0] = char(row[4 * x + 2]);
            out[1] = char(row[4 * x + 1]);
            out[2] = char(row[4 * x]);
            out[3] = char(row[4 * x + 3]);
        }
    }
    return image;
}

} // namespace

std::string DecodedFrameFile::Configure(const rdplatform::UserDefaults& defaults)
{
    const std::optional<std::wstring> name = defaults.StringForKey(kUserDefaultKey);
    std::lock_guard lock(Lock());
    Configured().reset();
    Budget() = WriteBudget();
    Limiter().Flush();
    if (!name || name->empty())
        return {};
    const std::string text = rdhelper::WStringToUtf8(*name);
    if (!IsBareFileName(text))
        return std::string("-") + kUserDefaultKey + " takes a bare file name for the user's cache folder; no copy of "
                                                    "the decoded frames is written";
    Configured() = rdplatform::Paths::UserCacheFolder() / text;
    return {};
}

void DecodedFrameFile::TurnOff()
{
    std::lock_guard lock(Lock());
    Configured().reset();
}

std::optional<std::filesystem::path> DecodedFrameFile::Path()
{
    std::lock_guard lock(Lock());
    return Configured();
}

void DecodedFrameFile::Write(uint32_t frame, const rdshared::CBitmapBuffer& bitmap)
{
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(Lock());
        if (!Configured() || bitmap.GetBitsPerPixel() != 32 || !bitmap.GetData())
            return;
        if (!Budget().Take()) {
            RD_LOG_LIMITED(Limiter(), L"copy left out", rdhelper::LogLevel::Warning,
                           boost::wformat(L"DecodedFrameFile: frames end faster than copies may be written; frame "
                                          L"%1% not copied") %
                               frame);
            return;
        }
        path = Configured();
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    rdplatform::AtomicFile::Options options;
    options.mode = 0600;
    if (const int error = rdplatform::AtomicFile::Write(*path, PamImage(frame, bitmap), options); error != 0)
        RD_LOG_LIMITED(Limiter(), L"copy not written", rdhelper::LogLevel::Warning,
                       boost::wformat(L"DecodedFrameFile: %1% not written: %2%") %
                           rdhelper::Utf8ToWString(path->string()) %
                           rdhelper::Utf8ToWString(std::generic_category().message(error)));
}

} // namespace rdgui
