// The receiving side of the send-file module: files the partner offers over its data transceiver
// are received into the user's download folder. An offered file whose name is not a plain file
// name, whose size is above the limit, or that is a folder is declined with its error; a file is
// created only inside the download folder, never over an existing one nor through a link.
#pragma once

#include "remotesupport/CSendFileModule_Base.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace rddatatransceiver {
class LegacyFileInfo;
}

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdremotesupport {

class CSendFileModule_Server : public CSendFileModule_Base {
public:
    // The data-transceiver commands of the partner that the module reads.
    static constexpr uint8_t kCmdDataTransceiverInit = 61;
    static constexpr uint8_t kCmdDataTransceiverInfos = 62;
    static constexpr uint8_t kCmdDataTransceiverChunks = 63;
    // Init: 1 transceiver ID, 2 its feature. Infos: 1 transceiver ID, 3 the file-info list.
    // Chunks: 1 transceiver ID, 2 file ID, 4 data, 6 end of the file.
    static constexpr uint8_t kParamTransceiverId = 1;
    static constexpr uint8_t kParamFeature = 2;
    static constexpr uint8_t kParamFileList = 3;
    static constexpr uint8_t kParamFileId = 2;
    static constexpr uint8_t kParamData = 4;
    static constexpr uint8_t kParamEndOfFile = 6;
    static constexpr uint8_t kFeatureSendFile = 2;
    // The largest file received.
    static constexpr uint64_t kMaxFileSize = 2147483648ull;
    // Offers held at once (taken and not yet finished); those past it are declined.
    static constexpr std::size_t kMaxHeldOffers = 4096;

    // Receives into the user's download folder.
    CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh, std::weak_ptr<RSModuleManager_Base> manager);
    CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh, std::weak_ptr<RSModuleManager_Base> manager,
                           std::filesystem::path downloadFolder);
    ~CSendFileModule_Server() override;

    bool ProcessRDCommand(const rdhelper::BCommand& command, const Session& session = nullptr) override;
    // Receives again after a stop: a new transfer with nothing of the last one.
    bool OnStarted(const Session& session) override;
    // Removes the files not yet complete; nothing more is received until the module starts again.
    void OnStopped() override;

    const std::filesystem::path& GetDownloadFolder() const { return m_downloadFolder; }
    // The error text of an offered file that is not received, or none when it may be.
    static std::optional<std::wstring> CheckOfferedFile(const rddatatransceiver::LegacyFileInfo& file);

protected:
    void AbortInternal() override;

private:
    struct Reception {
        std::wstring name;
        uint64_t size = 0;
        uint64_t written = 0;
        bool created = false;
        // The file this module created: a file that took its place is neither written nor removed.
        // The written bytes are its size.
        uint64_t device = 0;
        uint64_t inode = 0;
        bool finished = false;
        bool failed = false;
    };
    // What to tell the interface once the lock is let go.
    using Notices = std::vector<std::function<void(ISendFileModuleUIReceiver&)>>;

    bool ReceivedInit(const rdhelper::BCommand& command);
    bool ReceivedInfos(const rdhelper::BCommand& command, Notices& notices);
    bool ReceivedChunk(const rdhelper::BCommand& command, Notices& notices);
    // The error of a declined offer (its text only when described), or none when it is taken (or
    // was taken before).
    std::optional<std::wstring> Offer(const rddatatransceiver::LegacyFileInfo& file, bool describe);
    bool OpenFolder();
    // The regular file this module created and wrote, by device, inode and the bytes written.
    static bool IsCreatedFile(const Reception& reception, const struct stat& found);
    enum class AppendResult { Written, Failed, Replaced };
    AppendResult Append(Reception& reception, const uint8_t* data, size_t length);
    void Fail(Reception& reception, const std::wstring& error, Notices& notices);
    void Remove(Reception& reception);
    void Report(Notices& notices);
    void RemoveUnfinished();
    // A finished or failed reception leaves the map; the progress keeps its share.
    void Settle(std::map<uint32_t, Reception>::iterator entry);
    void Deliver(const Notices& notices) const;

    const std::filesystem::path m_downloadFolder;
    mutable std::mutex m_lock;
    uint32_t m_transceiverId = 0;
    int m_folderFd = -1;
    bool m_aborted = false;
    int32_t m_reportedPercent = -1;
    // The receptions not yet finished.
    std::map<uint32_t, Reception> m_receptions;
    // Of the transfer's settled receptions: their offered sizes, how many failed, the name of the
    // last one received.
    uint64_t m_settledBytes = 0;
    uint32_t m_failedCount = 0;
    std::wstring m_lastReceived;
    // The lines a partner's commands make the module write.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdremotesupport
