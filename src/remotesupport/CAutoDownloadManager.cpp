/*
 * Keeps one record per offered file in a map keyed by file ID and moves it through its download
 * states. The single-file calls hand Guarded a precondition and a change. Guarded looks the record
 * up under the lock, takes its figures out of the running sums, applies the change and puts the
 * new figures in. AbortAll does the same in its own loop, and GetAggregateInfo then only copies
 * the sums. State and load of a stored record must change between the two Count calls, or the
 * totals drift. The lock is recursive because batch calls hold it while calling the single-file
 * ones.
 */
#include "remotesupport/CAutoDownloadManager.h"

#include "core/Logging.h"
#include "data/LegacyFileInfoGroup.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

namespace rdremotesupport {

using rddatatransceiver::LegacyFileLoad;

// Called as the last step of the setters, so the line shows a change that has already been made.
// The name goes through LogField with a length limit before it reaches the log.
void AutoDownloadFileInfo::LogChange(const wchar_t* operation) const
{
    // The name is the partner's.
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"AutoDownloadFileInfo::%1%: id: %2% / name: %3%") % operation % file.GetID() %
               rdclientbase::HelperFuncs::LogField(file.GetName(), kLoggedNameLength));
}

void AutoDownloadFileInfo::SetDownloadScheduled()
{
    state = AutoDownloadState::Scheduled;
    LogChange(L"SetDownloadScheduled");
}

void AutoDownloadFileInfo::SetDownloadRunning(const LegacyFileLoad& running)
{
    // The caller's load replaces the one built from the offered size, so total and done may both
    // differ from before. Guarded has taken the old figures out of the sums by then.
    state = AutoDownloadState::Running;
    load = running;
    LogChange(L"SetDownloadRunning");
}

void AutoDownloadFileInfo::SetDownloadSuccess(const std::wstring& path)
{
    // The load is set complete whatever progress was reported, so a file finished straight from
    // Offered counts with its full size. An empty path keeps the one the record has.
    state = AutoDownloadState::Success;
    load.SetComplete();
    if (!path.empty())
        file.SetPath(path);
    LogChange(L"SetDownloadSuccess");
}

void AutoDownloadFileInfo::SetDownloadAborted()
{
    // The load stays as it is: a file aborted after 300 of 1000 bytes still adds 1000 to the total
    // and 300 to the bytes done.
    state = AutoDownloadState::Aborted;
    LogChange(L"SetDownloadAborted");
}

void AutoDownloadFileInfo::SetDownloadConflicted(const std::wstring& path)
{
    state = AutoDownloadState::Conflicted;
    if (!path.empty())
        file.SetPath(path);
    LogChange(L"SetDownloadConflicted");
}

void AutoDownloadFileInfo::SetDownloadSkipped()
{
    state = AutoDownloadState::Skipped;
    // Skipped records are left out of the byte sums, so the progress made so far is dropped here
    // too.
    load.Reset();
    LogChange(L"SetDownloadSkipped");
}

void AutoDownloadFileInfo::AddProgress(uint32_t bytes)
{
    load.Add(bytes);
}

bool AutoDownloadFileInfo::IsFinished() const
{
    // Conflicted and Offered do not count as finished: such files can still be skipped, finished
    // or aborted, and they keep AreAllFinished false.
    return state == AutoDownloadState::Success || state == AutoDownloadState::Skipped ||
           state == AutoDownloadState::Aborted;
}

CAutoDownloadAggregateInfo::CAutoDownloadAggregateInfo(uint64_t total, uint64_t done) : LegacyFileLoad(total, done) {}

void CAutoDownloadAggregateInfo::Add(AutoDownloadState state)
{
    // fileCount has to be set before the first call, since it starts at 0 and would hold these
    // counters at 0. With fileCount 2, a third Aborted record leaves the counter at 2.
    const auto bounded = [this](uint32_t& counter) {
        if (counter < fileCount)
            ++counter;
    };
    switch (state) {
    case AutoDownloadState::Aborted:
        bounded(aborted);
        break;
    case AutoDownloadState::Conflicted:
        bounded(conflicted);
        break;
    case AutoDownloadState::Running:
        bounded(running);
        break;
    case AutoDownloadState::Scheduled:
        bounded(scheduled);
        break;
    case AutoDownloadState::Skipped:
        bounded(skipped);
        break;
    case AutoDownloadState::Success:
        bounded(succeeded);
        break;
    case AutoDownloadState::Offered:
        bounded(offered);
        break;
    default:
        ++other;
        break;
    }
}

std::vector<uint32_t> CAutoDownloadManager::AddRemoteFiles(const rddatatransceiver::LegacyFileInfoGroup& group)
{
    std::vector<uint32_t> added;
    const std::lock_guard lock(m_lock);
    for (const rddatatransceiver::LegacyFileInfo& file : group.Records()) {
        // ID 0 cannot be a key: m_currentFileId uses 0 for "no file yet", and GetFileInfo answers
        // an unknown ID with an empty record.
        if (file.GetID() == 0) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CAutoDownloadManager::AddRemoteFiles: file info is invalid "
                                                             L"for fileID %1%, cannot add to remote files!") %
                                                  file.GetID());
            continue;
        }
        AutoDownloadFileInfo record;
        record.file = file;
        record.load = LegacyFileLoad(file.GetSize());
        record.state = AutoDownloadState::Offered;
        // emplace leaves an existing entry alone, so a file offered again keeps its state and
        // progress. It must not be counted or reported a second time either, hence the skip below.
        const auto [entry, inserted] = m_files.emplace(file.GetID(), std::move(record));
        if (!inserted)
            continue;
        Count(entry->second, true);
        added.push_back(file.GetID());
    }
    return added;
}

// The one path for single-file changes. An unknown ID and a failed precondition end the same way,
// in a warning and no change. Precondition and change both run under the lock, so no other thread
// can move the record between check and change.
void CAutoDownloadManager::Guarded(const wchar_t* operation, uint32_t fileId,
                                   const std::function<bool(const AutoDownloadFileInfo&)>& precondition,
                                   const std::function<void(AutoDownloadFileInfo&)>& change)
{
    const std::lock_guard lock(m_lock);
    if (operation)
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CAutoDownloadManager::%1%: processing file ID %2%") % operation % fileId);
    const auto found = m_files.find(fileId);
    if (found != m_files.end() && precondition(found->second)) {
        // Taken out with the old state and load, put back with the new ones. Counting only after
        // the change would leave the old state's counter one too high.
        Count(found->second, false);
        change(found->second);
        Count(found->second, true);
        return;
    }
    if (operation)
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"CAutoDownloadManager::%1%: could not process file ID %2% - "
                                                           L"entry does not exist or invalid state transition!") %
                                                operation % fileId);
}

namespace autodownload {
// Shared precondition of finish, skip and abort: they are accepted from any state that is not
// final, so a second call for the same file is refused.
bool Unfinished(const AutoDownloadFileInfo& info)
{
    return !info.IsFinished();
}
} // namespace autodownload

void CAutoDownloadManager::ScheduleTransfer(uint32_t fileId)
{
    Guarded(L"ScheduleTransfer", fileId, [](const AutoDownloadFileInfo& info) { return info.IsOffered(); },
            [](AutoDownloadFileInfo& info) { info.SetDownloadScheduled(); });
}

void CAutoDownloadManager::MarkConflicted(uint32_t fileId, const std::wstring& localPath)
{
    Guarded(L"MarkConflicted", fileId, [](const AutoDownloadFileInfo& info) { return info.IsOffered(); },
            [&localPath](AutoDownloadFileInfo& info) { info.SetDownloadConflicted(localPath); });
}

void CAutoDownloadManager::ResolveConflict(uint32_t fileId)
{
    // A resolved conflict goes to Scheduled and not back to Offered, so StartTransfer accepts the
    // file next.
    Guarded(L"ResolveConflict", fileId, [](const AutoDownloadFileInfo& info) { return info.IsConflicted(); },
            [](AutoDownloadFileInfo& info) { info.SetDownloadScheduled(); });
}

void CAutoDownloadManager::StartTransfer(uint32_t fileId, const LegacyFileLoad& load)
{
    Guarded(L"StartTransfer", fileId, [](const AutoDownloadFileInfo& info) { return info.IsScheduled(); },
            [this, fileId, &load](AutoDownloadFileInfo& info) {
                info.SetDownloadRunning(load);
                // Set inside the change, so a refused start leaves the current file as it was. It
                // is not cleared when the transfer ends: the aggregate goes on naming the last
                // file started.
                m_currentFileId = fileId;
            });
}

void CAutoDownloadManager::UpdateProgress(uint32_t fileId, uint32_t bytes)
{
    // The null operation keeps Guarded silent, as progress comes in many small steps. Bytes for a
    // file that is not running are dropped without a log line.
    Guarded(nullptr, fileId, [](const AutoDownloadFileInfo& info) { return info.IsRunning(); },
            [bytes](AutoDownloadFileInfo& info) { info.AddProgress(bytes); });
}

void CAutoDownloadManager::FinishTransfer(uint32_t fileId, const std::wstring& localPath)
{
    Guarded(L"FinishTransfer", fileId, autodownload::Unfinished,
            [&localPath](AutoDownloadFileInfo& info) { info.SetDownloadSuccess(localPath); });
}

void CAutoDownloadManager::SkipTransfer(uint32_t fileId)
{
    Guarded(L"SkipTransfer", fileId, autodownload::Unfinished, [](AutoDownloadFileInfo& info) { info.SetDownloadSkipped(); });
}

void CAutoDownloadManager::AbortTransfer(uint32_t fileId)
{
    Guarded(L"AbortTransfer", fileId, autodownload::Unfinished, [](AutoDownloadFileInfo& info) { info.SetDownloadAborted(); });
}

void CAutoDownloadManager::ScheduleTransfers(const std::vector<uint32_t>& fileIds)
{
    ModifyFiles(fileIds, [this](uint32_t id) { ScheduleTransfer(id); });
}

void CAutoDownloadManager::SkipTransfers(const std::vector<uint32_t>& fileIds)
{
    ModifyFiles(fileIds, [this](uint32_t id) { SkipTransfer(id); });
}

void CAutoDownloadManager::ModifyFiles(const std::vector<uint32_t>& fileIds,
                                       const std::function<void(uint32_t)>& operation)
{
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CAutoDownloadManager::ModifyFiles: processing %1% file(s).") % fileIds.size());
    // Held over the whole loop while each operation takes the same lock again, which works only
    // because the mutex is recursive. A refused ID does not stop the rest of the list.
    const std::lock_guard lock(m_lock);
    for (const uint32_t id : fileIds)
        operation(id);
}

void CAutoDownloadManager::AbortAll()
{
    RD_LOG(rdhelper::LogLevel::Info, L"CAutoDownloadManager::AbortAll: aborting download of unfinished files.");
    const std::lock_guard lock(m_lock);
    // Changes the records directly under one lock, with the same take-out and put-back as Guarded.
    // Finished files keep their state, so succeeded ones stay succeeded.
    for (auto& [id, info] : m_files)
        if (!info.IsFinished()) {
            Count(info, false);
            info.SetDownloadAborted();
            Count(info, true);
        }
}

bool CAutoDownloadManager::AreAllFinished() const
{
    const std::lock_guard lock(m_lock);
    // With no records the loop below would find nothing unfinished and answer true, so the empty
    // case is answered first.
    if (m_files.empty()) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CAutoDownloadManager::AreAllFinished: there no auto-download handled files!");
        return false;
    }
    for (const auto& [id, info] : m_files)
        if (!info.IsFinished())
            return false;
    return true;
}

AutoDownloadFileInfo CAutoDownloadManager::GetFileInfo(uint32_t fileId) const
{
    {
        // The inner block releases the lock before the error is logged. The record is returned as
        // a copy, so later changes do not show in it.
        const std::lock_guard lock(m_lock);
        if (const auto found = m_files.find(fileId); found != m_files.end())
            return found->second;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CAutoDownloadManager::GetFileInfo: file info is invalid for fileID %1%") % fileId);
    return {};
}

std::size_t CAutoDownloadManager::GetFileCount() const
{
    const std::lock_guard lock(m_lock);
    return m_files.size();
}

std::vector<uint32_t> CAutoDownloadManager::IdsIn(AutoDownloadState state, uint32_t maximum) const
{
    std::vector<uint32_t> ids;
    const std::lock_guard lock(m_lock);
    // The map is ordered by ID, so the result ascends and a maximum picks the lowest IDs: with 3,
    // 5 and 9 scheduled and a maximum of 2 it returns 3 and 5.
    for (const auto& [id, info] : m_files) {
        if (info.state != state)
            continue;
        ids.push_back(id);
        if (maximum > 0 && ids.size() >= maximum)
            break;
    }
    return ids;
}

std::vector<uint32_t> CAutoDownloadManager::GetAbortedFileIDs() const
{
    return IdsIn(AutoDownloadState::Aborted);
}

std::vector<uint32_t> CAutoDownloadManager::GetConflictedFileIDs() const
{
    return IdsIn(AutoDownloadState::Conflicted);
}

std::vector<uint32_t> CAutoDownloadManager::GetRunningFileIDs() const
{
    return IdsIn(AutoDownloadState::Running);
}

std::vector<uint32_t> CAutoDownloadManager::GetSkippedFileIDs() const
{
    return IdsIn(AutoDownloadState::Skipped);
}

std::vector<uint32_t> CAutoDownloadManager::GetSucceededFileIDs() const
{
    return IdsIn(AutoDownloadState::Success);
}

std::vector<uint32_t> CAutoDownloadManager::GetScheduledFileIDs(uint32_t maximum) const
{
    return IdsIn(AutoDownloadState::Scheduled, maximum);
}

void CAutoDownloadManager::Count(const AutoDownloadFileInfo& info, bool add)
{
    const AutoDownloadState state = info.state;
    // A state beyond the array is counted under index 0, the slot of None, which the aggregate
    // reports as "other".
    const uint32_t index = uint32_t(state) < std::size(m_stateCounts) ? uint32_t(state) : 0;
    // Each record's bytes done stay within its size, so the sums never need the cap of a walk.
    const bool counted = state != AutoDownloadState::None && state != AutoDownloadState::Skipped &&
                         state != AutoDownloadState::Offered && state != AutoDownloadState::Conflicted;
    // For a 1000-byte file, scheduling moves one count from Offered to Scheduled and adds 1000 to
    // the total. Progress of 300 then subtracts the old figures and adds 1000 and 300. Skipping
    // subtracts 1000 and 300 and adds no bytes back.
    if (add) {
        ++m_stateCounts[index];
        if (counted) {
            m_sumTotal += info.load.GetTotal();
            m_sumDone += info.load.GetDone();
        }
    } else {
        --m_stateCounts[index];
        if (counted) {
            m_sumTotal -= info.load.GetTotal();
            m_sumDone -= info.load.GetDone();
        }
    }
}

CAutoDownloadAggregateInfo CAutoDownloadManager::GetAggregateInfo() const
{
    // Sums, counters and file count are read under one lock, so they belong to the same moment and
    // the state counts add up to fileCount.
    const std::lock_guard lock(m_lock);
    CAutoDownloadAggregateInfo aggregate(m_sumTotal, m_sumDone);
    aggregate.fileCount = uint32_t(m_files.size());
    aggregate.aborted = m_stateCounts[uint32_t(AutoDownloadState::Aborted)];
    aggregate.conflicted = m_stateCounts[uint32_t(AutoDownloadState::Conflicted)];
    aggregate.running = m_stateCounts[uint32_t(AutoDownloadState::Running)];
    aggregate.scheduled = m_stateCounts[uint32_t(AutoDownloadState::Scheduled)];
    aggregate.skipped = m_stateCounts[uint32_t(AutoDownloadState::Skipped)];
    aggregate.succeeded = m_stateCounts[uint32_t(AutoDownloadState::Success)];
    aggregate.offered = m_stateCounts[uint32_t(AutoDownloadState::Offered)];
    aggregate.other = m_stateCounts[uint32_t(AutoDownloadState::None)];
    if (m_currentFileId != 0)
        if (const auto found = m_files.find(m_currentFileId); found != m_files.end())
            aggregate.SetCurrentFileName(found->second.file.GetName());
    return aggregate;
}

} // namespace rdremotesupport
