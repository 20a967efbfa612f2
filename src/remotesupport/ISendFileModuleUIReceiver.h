// What the send-file module asks of the interface: its status for the notification, error texts,
// the questions whose answers it needs, and that it has ended. The interface's send-file connector
// implements it; the module holds it weakly. The questions are asked on the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace rdremotesupport {

// The module's report of its transfer.
struct SendFileStatus {
    static constexpr uint32_t kKindAborted = 0;
    static constexpr uint32_t kKindSucceeded = 1;
    static constexpr uint32_t kKindInProgress = 2;

    uint8_t valid = 0;
    uint8_t final = 0;
    uint8_t transferInProgress = 0;
    uint32_t kind = kKindInProgress;
    uint32_t percent = 0;
    std::wstring message;
    std::wstring fileName;
    std::wstring downloadFolder;
};

class ISendFileModuleUIReceiver {
public:
    enum ReceiveFilesChoice : uint32_t { ReceiveNone = 0, ReceiveDecline = 1, ReceiveAccept = 2, ReceiveAbort = 3 };
    enum ConflictResolutionChoice : uint32_t {
        ConflictNone = 0,
        ConflictSkip = 1,
        ConflictOverwrite = 2,
        ConflictAbort = 3,
    };
    // The choice and whether it is to be kept for what follows.
    using Answer = std::pair<uint32_t, bool>;

    virtual ~ISendFileModuleUIReceiver() = default;
    virtual void UpdateStatus(const SendFileStatus& status) = 0;
    virtual void ShowError(const std::wstring& text) = 0;
    // `conflictCount`: the conflicted files left, this one included.
    virtual Answer AskFileAlreadyExists(const std::wstring& fileName, uint32_t conflictCount) = 0;
    virtual Answer AskReceiveFiles(const std::wstring& firstFileName, uint32_t fileCount,
                                   const std::wstring& partnerName) = 0;
    virtual void OnModuleShutdown() = 0;
};

} // namespace rdremotesupport
