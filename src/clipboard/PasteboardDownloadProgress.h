// The byte counts of one clipboard download item (a pasted file or folder of the partner's) and
// the texts the download window shows for it: how much has arrived of how much, and about how
// long the rest will take. The item adds bytes from the download queue; the window reads the
// texts on the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace rddatatransceiver {

class PasteboardDownloadProgress {
public:
    // Below this (in seconds, either sign) a remaining time is no time at all.
    static constexpr double kEpsilon = 2.220446049250313e-16;
    // An estimate needs this long since the first bytes arrived.
    static constexpr uint64_t kEstimateAfterMilliseconds = 2000;

    explicit PasteboardDownloadProgress(uint64_t totalFileSize);

    // The first bytes start the clock of the estimate.
    void AddBytesDownloaded(uint64_t bytes);
    uint64_t TotalBytesDownloaded() const;
    uint64_t TotalFileSize() const { return m_totalFileSize; }
    // Milliseconds on the monotonic clock at the first bytes; nothing before them.
    std::optional<uint64_t> StartTime() const;
    // Downloaded over total; 0 for a total of 0.
    float FractionCompleted() const;

    // "1.2 MB of 5 MB; about ten seconds left." or, during the first two seconds, the
    // text that says the time is being estimated.
    std::wstring LocalizedProgressInformation() const;
    // The text of a remaining time; empty for no time at all.
    static std::wstring StringForRemainingTime(double seconds);
    // The string-table key StringForRemainingTime chooses for the time.
    static const wchar_t* RemainingTimeKey(double seconds);

private:
    mutable std::mutex m_lock;
    const uint64_t m_totalFileSize;
    uint64_t m_totalBytesDownloaded = 0;
    std::optional<uint64_t> m_startTime;
};

} // namespace rddatatransceiver
