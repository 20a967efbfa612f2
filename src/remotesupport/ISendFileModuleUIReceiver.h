// What the send-file module asks of the interface: progress as a notification, error texts, and
// the questions whose answers it needs. The interface's send-file connector implements it; the
// module holds it weakly.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace rdremotesupport {

// The module's report of its transfer.
struct SendFileNotificationInfo {
    static constexpr int32_t kFinished = 1;
    static constexpr int32_t kRunning = 2;

    bool succeeded = false;
    bool flag = false;
    bool canCancel = false;
    // kFinished, kRunning, anything else failed.
    int32_t state = 0;
    int32_t value = 0;
    std::wstring message;
    std::wstring filePath;
    std::wstring targetFolder;
};

class ISendFileModuleUIReceiver {
public:
    // The question operations' codes: the button pressed, and whether the check box was set.
    static constexpr uint32_t kAnswerNone = 0;
    static constexpr uint32_t kAnswerSecond = 1; // skip the file, deny the offer
    static constexpr uint32_t kAnswerThird = 2;  // overwrite the file, allow the offer
    static constexpr uint32_t kAnswerCancel = 3; // cancel the whole transfer
    using Answer = std::pair<uint32_t, bool>;

    virtual ~ISendFileModuleUIReceiver() = default;
    virtual void UpdateProgressNotification(const SendFileNotificationInfo& info) = 0;
    virtual void ShowError(const std::wstring& text) = 0;
    virtual Answer AskOverwriteExistingFiles(const std::wstring& fileName, uint32_t conflictCount) = 0;
    virtual Answer AskReceiveOfferedFiles(const std::wstring& firstFileName, uint32_t fileCount,
                                          const std::wstring& partnerName) = 0;
    virtual void CloseOpenQuestions() = 0;
};

} // namespace rdremotesupport
