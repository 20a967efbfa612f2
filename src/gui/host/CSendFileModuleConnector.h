// The interface side of a send-file module: it learns from the session's module manager when the
// module runs, then shows the module's progress as one tray notification with a cancel action, asks
// the questions the module needs answered and shows its error texts. Always owned by a shared
// pointer (CreateSendFileConnector); the module and the notification's cancel action hold it weakly.
#pragma once

#include "gui/host/CRSModuleConnectorBase.h"
#include "remotesupport/CSendFileModule_Base.h"
#include "remotesupport/ISendFileModuleUIReceiver.h"
#include "remotesupport/RSModule.h"

#include <list>
#include <memory>
#include <mutex>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

struct TrayNotificationData;

class CSendFileModuleConnector
    : public CRSModuleConnectorBase<rdremotesupport::RSModuleType::SendFile, rdremotesupport::CSendFileModule_Base>,
      public rdremotesupport::ISendFileModuleUIReceiver,
      public std::enable_shared_from_this<CSendFileModuleConnector> {
public:
    // How long a finished transfer's notification stays, by its outcome.
    static constexpr int32_t kSucceededTimeout = 60000;
    static constexpr int32_t kFailedTimeout = 20000;
    static constexpr uint32_t kAbortQuestionSeconds = 20;
    static constexpr int kErrorIcon = 2;
    // The notification flags every report sets.
    static constexpr uint32_t kNotificationFlags = 3;
    static constexpr int32_t kTypeFileTransfer = 4;
    // The notification's state by the transfer's.
    static constexpr int32_t kStateRunning = 1;
    static constexpr int32_t kStateFinished = 2;
    static constexpr int32_t kStateFailed = 3;

    CSendFileModuleConnector(uint32_t sessionId, bool registerListener, int32_t side);
    ~CSendFileModuleConnector() override;
    CSendFileModuleConnector(const CSendFileModuleConnector&) = delete;
    CSendFileModuleConnector& operator=(const CSendFileModuleConnector&) = delete;

    void UpdateStatus(const rdremotesupport::SendFileStatus& status) override;
    // On the main thread; from another thread it is posted there. One error box at a time: an
    // error while one is open, or once the questions are closed, is only logged (limited).
    void ShowError(const std::wstring& text) override;
    Answer AskFileAlreadyExists(const std::wstring& fileName, uint32_t conflictCount) override;
    Answer AskReceiveFiles(const std::wstring& firstFileName, uint32_t fileCount,
                           const std::wstring& partnerName) override;
    // The module has ended: its questions are closed.
    void OnModuleShutdown() override;
    // Closes the open questions and error box; later errors are not shown.
    void CloseOpenQuestions();

    std::shared_ptr<rdremotesupport::CSendFileModule_Base> GetModule() const;
    // The transfer's one notification record, as the last report left it.
    TrayNotificationData GetNotification() const;
    // What the notification's cancel action runs.
    static void AbortSendFileCallback(const std::weak_ptr<CSendFileModuleConnector>& connector);

protected:
    void HandleModuleState(uint32_t runState, std::optional<uint32_t> value) override;

private:
    void SetReceiverInModule();
    // Shows what the record holds now on the main thread, reusing the notification shown before.
    void ShowNotification();
    void ShowErrorBox(const std::wstring& text);
    bool MayShowError(const std::wstring& text);
    void AskAbortTransfer();
    // Held until it is answered or closed, so that CloseOpenQuestions reaches it.
    std::shared_ptr<rdshared::IMessageBox> NewQuestion();
    void QuestionDone(const std::shared_ptr<rdshared::IMessageBox>& box);
    // The code of the button pressed.
    static uint32_t AnswerCode(int button);

    mutable std::mutex m_lock;
    std::shared_ptr<rdremotesupport::CSendFileModule_Base> m_module;
    std::list<std::shared_ptr<rdshared::IMessageBox>> m_openQuestions;
    bool m_errorBoxOpen = false;
    bool m_closed = false;
    mutable std::mutex m_notificationLock;
    const std::shared_ptr<TrayNotificationData> m_notification;
    // The lines of errors not shown: their count is the partner's.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

// The receiving side's connector: side 1, registering itself.
class CSendFileModuleConnector_Server : public CSendFileModuleConnector {
public:
    explicit CSendFileModuleConnector_Server(uint32_t sessionId)
        : CSendFileModuleConnector(sessionId, true, kSideReceiving)
    {
    }
};

// A connector for the session, registered with the session's module manager.
std::shared_ptr<CSendFileModuleConnector_Server> CreateSendFileConnector(uint32_t sessionId);

} // namespace rdgui
