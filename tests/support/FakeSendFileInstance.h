// A send-file transceiver instance for the send-file module's tests: it records the module's
// requests, answers a check request with event 12 for the names the test says exist, and raises
// the events a test gives it through the module's callback.
#pragma once

#include "data/IDataTransceiverInstanceSendFile.h"
#include "data/LegacyFileEventObject.h"
#include "data/LegacyFileInfoGroup.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rdtest {

// Calls of the module are either counted, recorded in the public containers or answered with a
// fixed result. The methods take m_lock around the containers and the callback, and no event is
// raised while it is held, because Raise takes the same non-recursive lock. The lock is private,
// so a test that touches `existing`, `requests` or `remote` directly does so without it;
// TakeRequests, GetRemoteFileInfos and Offer are the ways that take it.
class FakeSendFileInstance : public rddatatransceiver::IDataTransceiverInstanceSendFile {
public:
    struct Request {
        std::vector<uint32_t> ids;
        std::wstring folder;
        int32_t mode = 0;
    };

    explicit FakeSendFileInstance(uint32_t id) : m_id(id) {}

    bool SendInitSignal(bool) override { return ++initSignals, true; }
    bool OnInitSignalReceived() override { return true; }
    bool AddFile(const std::wstring&, bool) override { return false; }
    bool RemoveFile(uint32_t) override { return true; }
    bool RemoveRemoteFile(uint32_t fileId) override
    {
        const std::lock_guard lock(m_lock);
        removedRemote.push_back(fileId);
        return true;
    }
    bool IsValid() const override { return true; }
    bool SendFileInfos() override { return true; }
    bool RequestFile(uint32_t fileId, const std::wstring& folder, int32_t mode) override
    {
        // A single file takes the same path as a list, so it is recorded as a Request with one ID
        // and gets the same conflict check.
        return RequestFiles({fileId}, folder, mode);
    }
    bool RequestFiles(const std::vector<uint32_t>& ids, const std::wstring& folder, int32_t mode) override
    {
        // Conflicts are gathered under the lock and raised after it. Raising inside the loop would
        // deadlock in Raise, and a callback that asks for the remote list would block as well.
        std::vector<rddatatransceiver::LegacyFileEventObject> conflicts;
        {
            const std::lock_guard lock(m_lock);
            requests.push_back({ids, folder, mode});
            // Only mode 2 checks for existing files. With file 4 named a.txt, file 5 named b.txt,
            // `existing` holding a.txt and the folder /tmp, a request for {4, 5} raises one event,
            // with ID 4 and path /tmp/a.txt.
            if (mode == 2)
                for (const uint32_t id : ids) {
                    const std::wstring name = remote.FindByID(id).GetName();
                    if (!existing.count(name))
                        continue;
                    rddatatransceiver::LegacyFileEventObject conflict(rddatatransceiver::FileEventFileExists);
                    conflict.SetFileID(id);
                    conflict.SetPath(folder + L"/" + name);
                    conflicts.push_back(conflict);
                }
        }
        for (const auto& conflict : conflicts)
            Raise(conflict);
        // failRequests changes the result alone: the request has been recorded and its conflicts
        // raised by now.
        return !failRequests;
    }
    bool StartSharingFile(uint32_t) override { return false; }
    bool StartSharingFiles(const std::vector<uint32_t>&) override { return false; }
    bool CancelReception(uint32_t receptionId) override
    {
        const std::lock_guard lock(m_lock);
        cancelled.push_back(receptionId);
        return true;
    }
    bool CancelAllReceptions() override { return ++cancelAll, true; }
    bool ProcessInfosCommand(const rdhelper::BCommand&) override { return ++infosCommands, true; }
    bool ReceivedChunksCommand(const rdhelper::BCommand&) override { return true; }
    bool ProcessChunksCommand(const rdhelper::BCommand&) override { return ++chunksCommands, true; }
    bool IsInitialized() const override { return initialized; }
    int32_t GetMode() const override { return 2; }
    rddatatransceiver::LegacyFileInfoGroup GetRemoteFileInfos() const override
    {
        const std::lock_guard lock(m_lock);
        // The list is returned by value, copied while the lock is held, so a later Offer does not
        // change what the caller got.
        return remote;
    }
    rddatatransceiver::LegacyFileInfoGroup GetLocalFileInfos() const override { return {}; }
    bool RemoveAllFiles() override { return ++removeAll, true; }
    int32_t GetFileCount() const override { return 0; }
    bool RegisterFileStreams(bool) override { return false; }
    void SetGuiCallback(rddatatransceiver::FileEventCallback callback) override
    {
        const std::lock_guard lock(m_lock);
        // A later callback replaces the earlier one; an empty one removes it, after which Raise
        // returns 0.
        m_callback = std::move(callback);
    }
    // This is 2^31, one more than the largest int32_t, so a caller has to keep it in 64 bits.
    uint64_t GetMaxFileSize() const override { return 2147483648ull; }
    bool HasActiveTransmissions() const override { return active; }
    uint32_t GetDataTransceiverID() const override { return m_id; }
    void SetDataTransceiverID(uint32_t id) override { m_id = id; }
    int32_t NextSequenceNumber() override { return 0; }

    // Through the module's callback, as the instance's threads do; 0 without one.
    uint32_t Raise(const rddatatransceiver::LegacyFileEventObject& event)
    {
        rddatatransceiver::FileEventCallback callback;
        {
            const std::lock_guard lock(m_lock);
            // The callback is copied and then called without the lock, so it may call back into
            // this instance or even replace itself while it runs.
            callback = m_callback;
        }
        return callback ? callback(event) : 0;
    }
    bool HasCallback() const
    {
        const std::lock_guard lock(m_lock);
        return bool(m_callback);
    }
    // The partner's list grows by the group; the module hears of it with event 2.
    void Offer(const rddatatransceiver::LegacyFileInfoGroup& group)
    {
        {
            // The files are added before the event goes out and the lock is released in between,
            // so a callback that calls GetRemoteFileInfos already sees them.
            const std::lock_guard lock(m_lock);
            for (const auto& file : group.Records())
                remote.Add(file);
        }
        Raise(rddatatransceiver::LegacyFileEventObject(rddatatransceiver::FileEventRemoteListChanged));
    }
    std::vector<Request> TakeRequests()
    {
        const std::lock_guard lock(m_lock);
        // The exchange leaves the list empty, so the next call returns only the requests made
        // since this one.
        return std::exchange(requests, {});
    }

    // The flags and counters are atomic, so a test can set or read them without m_lock while the
    // module calls from another thread.
    std::atomic<bool> initialized{true};
    std::atomic<bool> active{false};
    std::atomic<bool> failRequests{false};
    std::atomic<int> initSignals{0}, cancelAll{0}, removeAll{0}, infosCommands{0}, chunksCommands{0};
    std::set<std::wstring> existing;
    std::vector<uint32_t> cancelled, removedRemote;
    std::vector<Request> requests;
    rddatatransceiver::LegacyFileInfoGroup remote;

private:
    // Mutable, since const methods such as GetRemoteFileInfos and HasCallback lock it too.
    mutable std::mutex m_lock;
    std::atomic<uint32_t> m_id;
    rddatatransceiver::FileEventCallback m_callback;
};

} // namespace rdtest
