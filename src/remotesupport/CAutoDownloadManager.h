// The records of the files a remote-support partner offers, each with its download state: the
// receiving send-file module moves them through offered, scheduled, running and finished under
// guarded transitions (a move that does not fit a file's state is refused and logged), asks which
// files are in which state, and sums them up for its progress and its statistics.
#pragma once

#include "data/LegacyFileInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rddatatransceiver {
class LegacyFileInfoGroup;
}

namespace rdremotesupport {

enum class AutoDownloadState : uint32_t {
    None = 0,
    Scheduled = 1,
    Running = 2,
    Success = 3,
    Skipped = 4,
    Aborted = 5,
    Offered = 6,
    Conflicted = 7,
};

struct AutoDownloadFileInfo {
    static constexpr std::size_t kLoggedNameLength = 255;

    rddatatransceiver::LegacyFileInfo file;
    rddatatransceiver::LegacyFileLoad load;
    AutoDownloadState state = AutoDownloadState::None;
    bool local = false;

    void SetDownloadScheduled();
    void SetDownloadRunning(const rddatatransceiver::LegacyFileLoad& running);
    void SetDownloadSuccess(const std::wstring& path);
    void SetDownloadAborted();
    void SetDownloadConflicted(const std::wstring& path);
    void SetDownloadSkipped();
    // Capped at the size.
    void AddProgress(uint32_t bytes);

    // Success, Skipped or Aborted.
    bool IsFinished() const;
    bool IsScheduled() const { return state == AutoDownloadState::Scheduled; }
    bool IsRunning() const { return state == AutoDownloadState::Running; }
    bool IsSuccess() const { return state == AutoDownloadState::Success; }
    bool IsSkipped() const { return state == AutoDownloadState::Skipped; }
    bool IsAborted() const { return state == AutoDownloadState::Aborted; }
    bool IsOffered() const { return state == AutoDownloadState::Offered; }
    bool IsConflicted() const { return state == AutoDownloadState::Conflicted; }

private:
    void LogChange(const wchar_t* operation) const;
};

class CAutoDownloadAggregateInfo : public rddatatransceiver::LegacyFileLoad {
public:
    CAutoDownloadAggregateInfo() = default;
    CAutoDownloadAggregateInfo(uint64_t total, uint64_t done);
    ~CAutoDownloadAggregateInfo() override = default;
    CAutoDownloadAggregateInfo(const CAutoDownloadAggregateInfo&) = default;
    CAutoDownloadAggregateInfo& operator=(const CAutoDownloadAggregateInfo&) = default;

    // Counts a record; every counter but "other" is bounded by the file count.
    void Add(AutoDownloadState state);
    uint32_t GetAbortedCount() const { return aborted; }
    uint32_t GetSucceededCount() const { return succeeded; }
    // All records but those skipped, conflicted, still offered or without a state.
    uint32_t GetFilesToTransfer() const { return fileCount - skipped - conflicted - other - offered; }
    void SetCurrentFileName(const std::wstring& name) { currentFileName = name; }
    const std::wstring& GetCurrentFileName() const { return currentFileName; }

    uint32_t fileCount = 0;
    uint32_t aborted = 0;
    uint32_t conflicted = 0;
    uint32_t running = 0;
    uint32_t scheduled = 0;
    uint32_t skipped = 0;
    uint32_t succeeded = 0;
    uint32_t other = 0;
    uint32_t offered = 0;

private:
    std::wstring currentFileName;
};

class CAutoDownloadManager {
public:
    CAutoDownloadManager() = default;
    virtual ~CAutoDownloadManager() = default;
    CAutoDownloadManager(const CAutoDownloadManager&) = delete;
    CAutoDownloadManager& operator=(const CAutoDownloadManager&) = delete;

    // The IDs newly added, in the group's order; a known ID keeps its record.
    std::vector<uint32_t> AddRemoteFiles(const rddatatransceiver::LegacyFileInfoGroup& group);

    void ScheduleTransfer(uint32_t fileId);
    void ResolveConflict(uint32_t fileId);
    void SkipTransfer(uint32_t fileId);
    void AbortTransfer(uint32_t fileId);
    void MarkConflicted(uint32_t fileId, const std::wstring& localPath);
    void FinishTransfer(uint32_t fileId, const std::wstring& localPath);
    void StartTransfer(uint32_t fileId, const rddatatransceiver::LegacyFileLoad& load);
    void UpdateProgress(uint32_t fileId, uint32_t bytes);
    void ScheduleTransfers(const std::vector<uint32_t>& fileIds);
    void SkipTransfers(const std::vector<uint32_t>& fileIds);
    // The whole list under the lock, so that a batch is applied without interleaving.
    void ModifyFiles(const std::vector<uint32_t>& fileIds, const std::function<void(uint32_t)>& operation);
    void AbortAll();

    // False, logged, without records.
    bool AreAllFinished() const;
    // An empty record (ID 0, state None) for an unknown ID.
    AutoDownloadFileInfo GetFileInfo(uint32_t fileId) const;
    std::size_t GetFileCount() const;
    std::vector<uint32_t> GetAbortedFileIDs() const;
    std::vector<uint32_t> GetConflictedFileIDs() const;
    std::vector<uint32_t> GetRunningFileIDs() const;
    std::vector<uint32_t> GetSkippedFileIDs() const;
    std::vector<uint32_t> GetSucceededFileIDs() const;
    // At most `maximum` (0: all), ascending.
    std::vector<uint32_t> GetScheduledFileIDs(uint32_t maximum = 0) const;
    CAutoDownloadAggregateInfo GetAggregateInfo() const;

private:
    // Applies `change` when the file is known and passes `precondition`; logged under `operation`
    // unless it is null.
    void Guarded(const wchar_t* operation, uint32_t fileId,
                 const std::function<bool(const AutoDownloadFileInfo&)>& precondition,
                 const std::function<void(AutoDownloadFileInfo&)>& change);
    std::vector<uint32_t> IdsIn(AutoDownloadState state, uint32_t maximum = 0) const;

    // What a record adds to the sums: taken out before a change and put back after it, so that
    // the aggregate is read without a walk over every record (a progress event asks for it).
    void Count(const AutoDownloadFileInfo& info, bool add);

    mutable std::recursive_mutex m_lock;
    std::map<uint32_t, AutoDownloadFileInfo> m_files;
    uint32_t m_currentFileId = 0;
    uint64_t m_sumTotal = 0;
    uint64_t m_sumDone = 0;
    uint32_t m_stateCounts[8] = {};
};

} // namespace rdremotesupport
