#include "clipboard/PasteboardDownloadProgress.h"

#include "clipboard/PasteboardDownloadTexts.h"
#include "login/NearbyAccess.h"
#include "platform/MonotonicClock.h"

#include <any>
#include <cmath>

namespace rddatatransceiver {

namespace {

std::wstring DownloadSizeText(uint64_t bytes)
{
    return rdshared::FileSizeFormatter::StringForObjectValue(std::any(bytes)).value_or(std::wstring());
}

} // namespace

PasteboardDownloadProgress::PasteboardDownloadProgress(uint64_t totalFileSize) : m_totalFileSize(totalFileSize) {}

void PasteboardDownloadProgress::AddBytesDownloaded(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_totalBytesDownloaded == 0 && bytes != 0)
        m_startTime = rdplatform::MonotonicClock::NowMilliseconds();
    m_totalBytesDownloaded += bytes;
}

uint64_t PasteboardDownloadProgress::TotalBytesDownloaded() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_totalBytesDownloaded;
}

std::optional<uint64_t> PasteboardDownloadProgress::StartTime() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_startTime;
}

float PasteboardDownloadProgress::FractionCompleted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_totalFileSize == 0)
        return 0.0f;
    return float(double(m_totalBytesDownloaded) / double(m_totalFileSize));
}

std::wstring PasteboardDownloadProgress::LocalizedProgressInformation() const
{
    uint64_t downloaded = 0;
    std::optional<uint64_t> start;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        downloaded = m_totalBytesDownloaded;
        start = m_startTime;
    }
    const std::wstring done = DownloadSizeText(downloaded), total = DownloadSizeText(m_totalFileSize);
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    if (start && now - *start >= kEstimateAfterMilliseconds) {
        const double elapsed = double(now - *start) / 1000.0;
        const double rate = double(downloaded) / elapsed;
        const uint64_t left = m_totalFileSize > downloaded ? m_totalFileSize - downloaded : 0;
        const double remaining = double(float(left)) / rate;
        return PasteboardDownloadTexts::Format(L"IDS_PASTEBOARD_PROGRESS_TOTAL_WITH_TIME",
                                               {done, total, StringForRemainingTime(remaining)});
    }
    std::wstring text = PasteboardDownloadTexts::Format(L"IDS_PASTEBOARD_PROGRESS_TOTAL_ESTIMATING", {done, total});
    for (size_t at = text.find(L"..."); at != std::wstring::npos; at = text.find(L"...", at + 1))
        text.replace(at, 3, L"\u2026");
    return text;
}

const wchar_t* PasteboardDownloadProgress::RemainingTimeKey(double x)
{
    if (std::fabs(x) < kEpsilon)
        return nullptr;
    if (x > 0 && x < 7)
        return L"IDS_PASTEBOARD_PROGRESS_ABOUT_FIVE_SECONDS";
    if (x < 13)
        return L"IDS_PASTEBOARD_PROGRESS_ABOUT_TEN_SECONDS";
    if (x < 60)
        return L"IDS_PASTEBOARD_PROGRESS_LESS_THAT_A_MINUTE";
    if (x < 90)
        return L"IDS_PASTEBOARD_PROGRESS_ABOUT_A_MINUTE";
    if (x < 3600)
        return L"IDS_PASTEBOARD_PROGRESS_ABOUT_X_MINUTES";
    if (x < 7200)
        return L"IDS_PASTEBOARD_PROGRESS_ABOUT_AN_HOUR";
    if (x < 86400)
        return L"IDS_PASTEBOARD_PROGRESS_ABOUT_X_HOURS";
    if (x < 172800)
        return L"IDS_PASTEBOARD_PROGRESS_ABOUT_A_DAY";
    return L"IDS_PASTEBOARD_PROGRESS_ABOUT_X_DAYS";
}

std::wstring PasteboardDownloadProgress::StringForRemainingTime(double x)
{
    const wchar_t* key = RemainingTimeKey(x);
    if (!key)
        return {};
    const std::wstring name(key);
    // Whole units, truncated; a time beyond what 64 bits count is cut there.
    const auto whole = [x](double unit) {
        const double count = std::trunc(x / unit);
        return std::to_wstring(count >= 9.2e18 ? INT64_MAX : int64_t(count));
    };
    if (name == L"IDS_PASTEBOARD_PROGRESS_ABOUT_X_MINUTES")
        return PasteboardDownloadTexts::Format(key, {whole(60)});
    if (name == L"IDS_PASTEBOARD_PROGRESS_ABOUT_X_HOURS")
        return PasteboardDownloadTexts::Format(key, {whole(3600)});
    if (name == L"IDS_PASTEBOARD_PROGRESS_ABOUT_X_DAYS")
        return PasteboardDownloadTexts::Format(key, {whole(86400)});
    return PasteboardDownloadTexts::Format(key, {});
}

} // namespace rddatatransceiver
