// The file-transfer window as the client thread of the classic file transfer sees it, for tests
// and test peers: it records every report, answers the questions with what it is told (replace
// by default, which lets the client resume a partial file), and lets a caller wait for a listing,
// the end of a transfer or the end of the session.
#pragma once

#include "data/FileTransferClientThreadInterfaces.h"
#include "session/CFileManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

class RecordingFileTransferWindow : public rddatatransceiver::IClassicalFileTransferStatusHandlerClient {
public:
    struct Listing {
        std::wstring folder;
        std::vector<rdclientbase::WIN32_FIND_DATAW> records;
    };
    struct Progress {
        uint32_t fileNumber = 0;
        std::wstring name;
        uint64_t size = 0;
        uint64_t done = 0;
        uint64_t moved = 0;
    };

    // Called with each progress report, on the client thread.
    std::function<void(const Progress&)> onProgress;
    // The answer to AskFileExists: 1 replace (the client then resumes what matches), 5 skip.
    uint32_t fileExistsAnswer = 1;
    // The answer to AskRemoteError: 6 cancels the whole transfer, 5 skips the file.
    uint32_t remoteErrorAnswer = 6;

    void AddLog(const std::wstring& text, rddatatransceiver::MessageType kind, int32_t detail) override
    {
        Record([&] {
            (kind == rddatatransceiver::MessageType::ErrorMessage ? m_errors : m_logs).push_back(text);
            m_errorDetails.push_back(detail);
        });
    }
    void SetRemoteBusy(bool) override {}
    void SessionEnded(StopReason reason) override
    {
        Record([&] { m_sessionEnded = int(reason); });
    }
    void DownloadStarted() override
    {
        Record([&] { ++m_downloadsStarted; });
    }
    void UploadStarted() override {}
    void TransferEnded(StateWhenEnded direction) override
    {
        Record([&] { m_transfersEnded.push_back(int(direction)); });
    }
    void UpdateProgress(uint32_t fileNumber, const std::wstring& name, uint64_t firstSize, uint64_t secondSize,
                        const std::wstring&, uint64_t bytesMoved) override
    {
        const Progress progress{fileNumber, name, firstSize, secondSize, bytesMoved};
        Record([&] { m_lastProgress = progress; });
        if (onProgress)
            onProgress(progress);
    }
    void DirectoryReceived(Records records, uint32_t count, const std::wstring& folder, DriveTypes) override
    {
        Listing listing{folder, {}};
        if (records)
            listing.records.assign(records->begin(), records->begin() + std::min<std::size_t>(count, records->size()));
        Record([&] { m_listings.push_back(std::move(listing)); });
    }
    void UpdateTotals(uint32_t files, uint64_t bytes) override
    {
        Record([&] { m_totals = {files, bytes}; });
    }
    void NewFolderResult(const std::wstring& path, uint32_t error) override
    {
        Record([&] { m_folderOperations.push_back(L"new-folder path=" + path + L" error=" + std::to_wstring(error)); });
    }
    void RenameFinished() override
    {
        Record([&] { m_folderOperations.push_back(L"rename finished"); });
    }
    void DeleteStarted() override {}
    void DeleteFinished() override
    {
        Record([&] { m_folderOperations.push_back(L"delete finished"); });
    }
    void ItemDeleted(const std::wstring& path, uint32_t status) override
    {
        Record([&] { m_folderOperations.push_back(L"deleted path=" + path + L" status=" + std::to_wstring(status)); });
    }
    uint32_t AskFileExists(const std::wstring& name, uint64_t, uint64_t, const std::wstring&, const std::wstring&,
                           const std::wstring&, const std::wstring&) override
    {
        Record([&] { m_asked.push_back(name); });
        return fileExistsAnswer;
    }
    uint32_t AskLocalFileError(LocalFileError, const std::wstring& name, const std::wstring&, int32_t, bool) override
    {
        Record([&] { m_localErrors.push_back(name); });
        return 5;
    }
    uint32_t AskRemoteError(const std::wstring& path, const std::wstring&, uint32_t code, uint32_t) override
    {
        Record([&] { m_remoteErrors.emplace_back(path, code); });
        return remoteErrorAnswer;
    }
    void RemoteRootEmpty() override {}

    // Waits until the condition on the window holds; it is checked (through the window's copying
    // getters, outside its lock) at the start and after every report.
    bool WaitFor(const std::function<bool(const RecordingFileTransferWindow&)>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_lock);
        for (;;) {
            const uint64_t seen = m_version;
            lock.unlock();
            if (condition(*this))
                return true;
            lock.lock();
            if (m_version == seen && !m_changed.wait_until(lock, deadline, [&] { return m_version != seen; }))
                return false;
        }
    }
    bool WaitForListings(std::size_t count) const
    {
        return WaitFor([count](const auto& w) { return w.Listings().size() >= count; });
    }
    bool WaitForTransfersEnded(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        return WaitFor([count](const auto& w) { return w.TransfersEnded().size() >= count; }, limit);
    }
    bool WaitForSessionEnded() const
    {
        return WaitFor([](const auto& w) { return w.SessionEndedReason().has_value(); });
    }

    // Copies, under the lock.
    std::vector<Listing> Listings() const { return Locked(m_listings); }
    std::vector<std::wstring> Logs() const { return Locked(m_logs); }
    std::vector<std::wstring> Errors() const { return Locked(m_errors); }
    std::vector<int32_t> ErrorDetails() const { return Locked(m_errorDetails); }
    std::vector<std::wstring> Asked() const { return Locked(m_asked); }
    std::vector<std::wstring> LocalErrors() const { return Locked(m_localErrors); }
    std::vector<std::pair<std::wstring, uint32_t>> RemoteErrors() const { return Locked(m_remoteErrors); }
    std::vector<int> TransfersEnded() const { return Locked(m_transfersEnded); }
    std::optional<int> SessionEndedReason() const { return Locked(m_sessionEnded); }
    // The answers to new folders, renames and deletes, in order ("new-folder path=P error=E",
    // "rename finished", "deleted path=P status=S", "delete finished").
    std::vector<std::wstring> FolderOperations() const { return Locked(m_folderOperations); }
    int DownloadsStarted() const { return Locked(m_downloadsStarted); }
    Progress LastProgress() const { return Locked(m_lastProgress); }
    std::pair<uint32_t, uint64_t> Totals() const { return Locked(m_totals); }
    // Log lines that hold the text.
    std::size_t CountLogs(const std::wstring& text) const
    {
        std::size_t count = 0;
        for (const auto& line : Logs())
            count += line.find(text) != std::wstring::npos;
        return count;
    }

private:
    template <class Change>
    void Record(Change change)
    {
        {
            std::lock_guard lock(m_lock);
            change();
            ++m_version;
        }
        m_changed.notify_all();
    }
    template <class T>
    T Locked(const T& value) const
    {
        std::lock_guard lock(m_lock);
        return value;
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    uint64_t m_version = 0;
    std::vector<Listing> m_listings;
    std::vector<std::wstring> m_logs;
    std::vector<std::wstring> m_errors;
    std::vector<int32_t> m_errorDetails;
    std::vector<std::wstring> m_asked;
    std::vector<std::wstring> m_localErrors;
    std::vector<std::pair<std::wstring, uint32_t>> m_remoteErrors;
    std::vector<std::wstring> m_folderOperations;
    std::vector<int> m_transfersEnded;
    std::optional<int> m_sessionEnded;
    int m_downloadsStarted = 0;
    Progress m_lastProgress;
    std::pair<uint32_t, uint64_t> m_totals{0, 0};
};

} // namespace rdtest
