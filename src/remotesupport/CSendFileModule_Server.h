// The receiving side of the send-file module: it decides which of the files the partner offers are
// received, asks the user where that is not settled, settles files that already exist in the
// download folder one at a time, requests the accepted files one after another, reports the
// outcome to the partner (statistics, then all-files-received in an automated session) and fills
// the status the interface shows.
#pragma once

#include "remotesupport/CSendFileModule_Base.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdremotesupport {

class CSendFileModule_Server : public CSendFileModule_Base {
public:
    static constexpr uint8_t kCmdStatisticsUpdate = 59;
    static constexpr uint8_t kCmdAllFilesReceived = 60;
    // Statistics: the IDs received, skipped and aborted.
    static constexpr uint8_t kParamSucceeded = 1;
    static constexpr uint8_t kParamSkipped = 2;
    static constexpr uint8_t kParamAborted = 3;
    static constexpr int32_t kRequestCheck = 2;
    static constexpr int32_t kRequestDownload = 3;
    // What a partner can make this side hold: offered files over the module's life, and the bytes
    // one offer announces (checked before anything is asked or written).
    static constexpr std::size_t kMaxOfferedFiles = 10000;
    static constexpr uint64_t kMaxBatchBytes = 64ull << 30;

    // Receives into the user's download folder.
    CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh, std::weak_ptr<RSModuleManager_Base> manager);
    CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh, std::weak_ptr<RSModuleManager_Base> manager,
                           std::wstring downloadFolder);
    CSendFileModule_Server(const CSendFileModule_Server&) = delete;
    CSendFileModule_Server& operator=(const CSendFileModule_Server&) = delete;

    const std::wstring& GetDownloadFolder() const { return m_downloadFolder; }
    bool SendStatisticsUpdate() override;
    // A statistics list as the partner reads it: empty when the parameter is absent, none when an
    // element is not 4 bytes long or runs past the parameter's end.
    static std::optional<std::vector<uint32_t>> ReadIdList(const rdhelper::BCommand& command, uint8_t param);
    bool SendAllFilesReceived();

protected:
    bool CreateDataTransceiver(const Session& session) override;
    bool AdditionalInitialization(const Session& session) override;
    bool Received_ProcessFileChunkCommand(const rdhelper::BCommand& command) override;
    bool SendFinishedNotification() override;
    void ProcessFileInfos() override;
    bool AreAllFilesDone() override;
    bool ContinueOrFinish() override;
    bool FillStatus(SendFileStatus& status, bool final) override;

private:
    using Answer = ISendFileModuleUIReceiver::Answer;
    using Ids = std::vector<uint32_t>;

    uint32_t OnFileEvent12(const rddatatransceiver::LegacyFileEventObject& event) override;

    // The IDs that fit the bounds; the rest are skipped with their error.
    Ids TakeWithinBounds(const Ids& ids);
    void AskReceiveOfferedFilesQuestion(const Ids& ids);
    void OnReceiveOfferedFilesAnswer(const Ids& ids, Answer answer);
    void HandleIncomingFiles(const Ids& ids, bool accept);
    void AcceptOfferedFiles(const Ids& ids);
    void ResolveConflictedFiles(const Ids& free, const Ids& remaining, Answer answer);
    void AskFileAlreadyExistsQuestion(const Ids& free, const Ids& remaining);
    void OnFileAlreadyExistsAnswer(const Ids& free, const Ids& rest, uint32_t fileId, Answer answer);
    void CompleteOfferHandling(const Ids& ids, bool schedule);
    bool StartNextScheduledDownload();
    bool RequestAutoDownloadFiles(const Ids& ids, bool check);
    std::shared_ptr<CSendFileModule_Server> SelfServer();

    const std::wstring m_downloadFolder;
    std::atomic<int32_t> m_offerCount{0};
    std::atomic<int32_t> m_pendingConflictBatches{0};
    std::atomic<uint32_t> m_rememberedReceiveChoice{0};
    // The file requested for download and not yet started: a ContinueOrFinish before its start
    // event must not request it again.
    std::atomic<uint32_t> m_requestedFileId{0};
};

} // namespace rdremotesupport
