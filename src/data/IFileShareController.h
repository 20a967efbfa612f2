// What the interface calls on a session's file-share controllers (the meeting's shared files and
// the cloud-storage files). Both controllers also derive from FileInfoUpdateNotifier, which tells
// the interface what changed, and are owned through shared pointers.
//
// The controllers of one session share one limit of shared files: each connects a slot to the
// process-wide file-count signal that answers how many files it holds for its own session (0 for
// any other), and GetSharedFileCount sums the answers.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/FileInfoOptions.h"

#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace rdshared {
class CConnectParam;
}

namespace rddatatransceiver::FileSharing {

class FSFileInfo;

class IFileShareController {
public:
    // The files one session may share at most, over all its controllers.
    static constexpr int32_t kMaxFileCount = 10;

    // Adds the answers of all connected slots in connection order; 0 when none is connected.
    struct SumFileCount {
        using result_type = int;
        template <typename InputIterator> int operator()(InputIterator first, InputIterator last) const
        {
            int sum = 0;
            for (; first != last; ++first)
                sum += *first;
            return sum;
        }
    };
    using FileCountSignal = boost::signals2::signal<int(int sessionId), SumFileCount>;

    // The process-wide file-count signal; it lives until the process ends.
    static FileCountSignal& GetFileCountSignal();

    virtual ~IFileShareController();

    // Snapshots of the files the caller may see.
    virtual std::vector<std::shared_ptr<FSFileInfo>> GetFileInfos() = 0;
    // Empty when the file is unknown or hidden.
    virtual std::shared_ptr<FSFileInfo> GetFileInfo(uint32_t fileId) = 0;
    // Download progress in percent.
    virtual int32_t GetProgress(uint32_t fileId) = 0;
    virtual std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier& participant) = 0;
    virtual FileInfoOptions GetFileOptions(uint32_t fileId) = 0;
    virtual int32_t GetMaxFileCount() { return kMaxFileCount; }
    // The files shared in the session over all its controllers (the file-count signal's sum).
    virtual int32_t GetSharedFileCount(int32_t sessionId);
    virtual void StopSharing(uint32_t fileId) = 0;
    virtual void DoStartDownload(uint32_t fileId, const std::filesystem::path& targetFolder, bool overwrite) = 0;
    virtual void CancelDownload(uint32_t fileId) = 0;

    // Whether `adding` more files keep the session within GetMaxFileCount.
    bool MayShareMore(int32_t sessionId, std::size_t adding);

protected:
    IFileShareController() = default;
    IFileShareController(const IFileShareController&) = delete;
    IFileShareController& operator=(const IFileShareController&) = delete;

    // Set by the concrete controller when it is initialised.
    std::weak_ptr<rdshared::CConnectParam> m_session;
};

} // namespace rddatatransceiver::FileSharing
