#include "gui/host/CSendFileModuleConnector.h"

#include "gui/shell/LocalizedStrings.h"
#include "core/LogRepeatLimiter.h"
#include "core/OpenURL.h"
#include "core/TextConversion.h"
#include "gui/shell/TrayNotification.h"
#include "session/IMessageBox.h"
#include "settings/RDUserDefaultsURL.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <boost/format.hpp>

namespace rdgui {

namespace sendfileconnector {

std::wstring Formatted(const std::wstring& key, const std::vector<std::wstring>& values)
{
    boost::wformat format(GetLocalizedWString(key));
    format.exceptions(boost::io::no_error_bits);
    for (const std::wstring& value : values)
        format % value;
    return format.str();
}

std::wstring FileNameOf(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The file URL of the folder that holds the path, or of the folder itself.
std::wstring FolderURL(const std::wstring& path, bool isFile)
{
    const std::wstring folder =
        isFile ? path.substr(0, path.rfind(L'/') == std::wstring::npos ? 0 : path.rfind(L'/')) : path;
    return rdhelper::URLOfStoredText(folder).value_or(L"");
}

} // namespace sendfileconnector

CSendFileModuleConnector::CSendFileModuleConnector(uint32_t sessionId, bool registerListener, int32_t side)
    : CRSModuleConnectorBase(sessionId, registerListener, side),
      m_notification(std::make_shared<TrayNotificationData>()),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>(
          [sessionId] { return L"CSendFileModuleConnector[" + std::to_wstring(sessionId) + L"]"; }))
{
}

CSendFileModuleConnector::~CSendFileModuleConnector()
{
    CloseOpenQuestions();
}

std::shared_ptr<CSendFileModuleConnector_Server> CreateSendFileConnector(uint32_t sessionId)
{
    auto connector = std::make_shared<CSendFileModuleConnector_Server>(sessionId);
    connector->RegisterModuleStateListener(connector);
    return connector;
}

std::shared_ptr<rdremotesupport::CSendFileModule_Base> CSendFileModuleConnector::GetModule() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_module;
}

void CSendFileModuleConnector::HandleModuleState(uint32_t runState, std::optional<uint32_t>)
{
    // From its initialisation on, the module may report and ask.
    if (runState != rdremotesupport::ModuleRunState::Initialized)
        return;
    auto module = GetModuleObject();
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_module = std::move(module);
    }
    SetReceiverInModule();
}

void CSendFileModuleConnector::SetReceiverInModule()
{
    const auto module = GetModule();
    if (!module) {
        RD_LOG(rdhelper::LogLevel::Info, L"CSendFileModuleConnector::SetReceiverInModule: Module not available");
        return;
    }
    module->SetReceiver(std::weak_ptr<rdremotesupport::ISendFileModuleUIReceiver>(shared_from_this()));
}

void CSendFileModuleConnector::UpdateStatus(const rdremotesupport::SendFileStatus& status)
{
    using Status = rdremotesupport::SendFileStatus;
    {
        // The module reports from its own threads; the record is one.
        const std::lock_guard<std::mutex> lock(m_notificationLock);
        TrayNotificationData& record = *m_notification;
        record.title = GetLocalizedWString(L"IDS_BUDDY_SEND_FILE");
        record.message = status.message;
        record.value = int32_t(status.percent);
        record.timeoutMilliseconds = 0;
        record.flags |= kNotificationFlags;
        record.type = kTypeFileTransfer;

        const bool succeeded = status.kind == Status::kKindSucceeded;
        const std::wstring fileName = sendfileconnector::FileNameOf(status.fileName);
        if (status.kind == Status::kKindInProgress) {
            record.state = kStateRunning;
            record.detail = fileName;
        } else if (succeeded) {
            record.state = kStateFinished;
            record.timeoutMilliseconds = kSucceededTimeout;
        } else {
            record.state = kStateFailed;
            record.timeoutMilliseconds = kFailedTimeout;
        }

        if (status.transferInProgress && !status.final) {
            const std::weak_ptr<CSendFileModuleConnector> weak = weak_from_this();
            record.cancelAction = [weak] { AbortSendFileCallback(weak); };
        } else {
            record.cancelAction = nullptr;
        }

        if (succeeded && !status.downloadFolder.empty()) {
            const bool withFile = !fileName.empty();
            const std::wstring path = withFile ? status.downloadFolder + L"/" + fileName : status.downloadFolder;
            record.openAction = [path, withFile] { return sendfileconnector::FolderURL(path, withFile); };
            // The main window's pool knows only a click: it opens what the open action names.
            const auto open = record.openAction;
            record.windowClickCallback = [open] {
                const std::wstring url = open();
                if (!url.empty())
                    rdhelper::StartDesktopOpener(rdhelper::WStringToUtf8(url));
            };
        }
        record.flag = status.final != 0;
    }
    ShowNotification();
}

TrayNotificationData CSendFileModuleConnector::GetNotification() const
{
    const std::lock_guard<std::mutex> lock(m_notificationLock);
    return *m_notification;
}

void CSendFileModuleConnector::ShowNotification()
{
    // A copy of the record as it is now goes to the main window; only the notification ID it is
    // shown under comes back, so the next report updates the same notification.
    std::shared_ptr<TrayNotificationData> shown;
    {
        const std::lock_guard<std::mutex> lock(m_notificationLock);
        shown = std::make_shared<TrayNotificationData>(*m_notification);
    }
    auto self = shared_from_this();
    CMainThreadCall::RunOrPost([self, shown] {
        {
            const std::lock_guard<std::mutex> lock(self->m_notificationLock);
            shown->notificationId = self->m_notification->notificationId;
        }
        ShowTrayNotification(TrayNotification(shown));
        const std::lock_guard<std::mutex> lock(self->m_notificationLock);
        self->m_notification->notificationId = shown->notificationId;
    });
}

void CSendFileModuleConnector::AbortSendFileCallback(const std::weak_ptr<CSendFileModuleConnector>& connector)
{
    const auto self = connector.lock();
    if (!self) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CSendFileModuleConnector::AbortSendFileCallback: weak pointer has expired!");
        return;
    }
    CMainThreadCall::Post([self] { self->AskAbortTransfer(); });
}

std::shared_ptr<rdshared::IMessageBox> CSendFileModuleConnector::NewQuestion()
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    std::shared_ptr<rdshared::IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    if (!box)
        return nullptr;
    box->SetTitle(rdshared::TextKey(L"IDS_RONDELMARK_TITLE"));
    box->SetFocusButton(0);
    const std::lock_guard<std::mutex> lock(m_lock);
    m_openQuestions.push_back(box);
    return box;
}

void CSendFileModuleConnector::QuestionDone(const std::shared_ptr<rdshared::IMessageBox>& box)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_openQuestions.remove(box);
}

void CSendFileModuleConnector::AskAbortTransfer()
{
    const auto box = NewQuestion();
    if (!box)
        return;
    box->SetMessage(rdshared::TextKey(L"IDS_SENDFILE_ABORT_TRANSFER_QUESTION"));
    box->SetDefaultButton(rdshared::TextKey(L"IDS_CONTINUE"), {});
    box->SetAlternateButton(rdshared::TextKey(L"IDS_ABORT"), {});
    box->SetTimer(kAbortQuestionSeconds, rdshared::IMessageBox::DefaultButton);
    const int button = box->ShowModal();
    QuestionDone(box);
    if (button != rdshared::IMessageBox::AlternateButton)
        return;
    if (const auto module = GetModule())
        module->TriggerAbort();
}

void CSendFileModuleConnector::ShowError(const std::wstring& text)
{
    if (CMainThreadCall::IsMainThread()) {
        ShowErrorBox(text);
        return;
    }
    // Held weakly: an error still posted when the connector has gone is not shown.
    const std::weak_ptr<CSendFileModuleConnector> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak, text] {
        if (const auto self = weak.lock())
            self->ShowErrorBox(text);
    });
}

bool CSendFileModuleConnector::MayShowError(const std::wstring& text)
{
    bool closed = false;
    bool open = false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        closed = m_closed;
        open = m_errorBoxOpen;
    }
    if (closed) {
        RD_LOG_LIMITED(*m_log, L"error after the end", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CSendFileModuleConnector::ShowError: questions closed, error not shown: %1%") %
                           text);
        return false;
    }
    // A partner's burst of bad offers would stack a modal box for each.
    if (open) {
        RD_LOG_LIMITED(*m_log, L"error box open", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CSendFileModuleConnector::ShowError: an error box is open, error not shown: "
                                      L"%1%") %
                           text);
        return false;
    }
    return true;
}

void CSendFileModuleConnector::ShowErrorBox(const std::wstring& text)
{
    if (!MayShowError(text))
        return;
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    const std::shared_ptr<rdshared::IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    if (!box)
        return;
    box->SetTitle(rdshared::TextKey(L"IDS_RONDELMARK_TITLE"));
    box->SetMessage(text);
    box->SetFocusButton(0);
    box->SetIcon(kErrorIcon);
    {
        // Among the questions, so that it closes with them; none after the end.
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed)
            return;
        m_errorBoxOpen = true;
        m_openQuestions.push_back(box);
    }
    box->ShowModal();
    QuestionDone(box);
    const std::lock_guard<std::mutex> lock(m_lock);
    m_errorBoxOpen = false;
}

uint32_t CSendFileModuleConnector::AnswerCode(int button)
{
    // The same codes for both questions: cancel the transfer, skip or deny, overwrite or allow.
    switch (button) {
    case rdshared::IMessageBox::DefaultButton:
        return ConflictAbort;
    case rdshared::IMessageBox::AlternateButton:
        return ConflictSkip;
    case rdshared::IMessageBox::OtherButton:
        return ConflictOverwrite;
    default:
        return ConflictNone;
    }
}

CSendFileModuleConnector::Answer CSendFileModuleConnector::AskFileAlreadyExists(const std::wstring& fileName,
                                                                                uint32_t conflictCount)
{
    const auto box = NewQuestion();
    if (!box)
        return {ConflictNone, false};
    box->SetMessage(GetLocalizedWString(L"IDS_FS_ALREADY_EXIST") + L"\n\t" + fileName + L"\n\n" +
                    GetLocalizedWString(L"IDS_FS_HOWTO_PROCEED"));
    box->SetDefaultButton(rdshared::TextKey(L"IDS_FS_CANCEL_FILETRANSFER"), {});
    box->SetAlternateButton(rdshared::TextKey(L"IDS_FS_SKIP_FILES"), {});
    box->SetOtherButton(rdshared::TextKey(L"IDS_FS_OVERWRITE_FILES"), {});
    if (conflictCount > 1)
        box->SetAdditionalCheckButtonTitle(
            sendfileconnector::Formatted(L"IDS_FS_APPLY_FOR_CONFLICTS", {std::to_wstring(conflictCount)}));
    const int button = box->ShowModal();
    QuestionDone(box);
    return {AnswerCode(button), box->GetAdditionalCheckButtonState()};
}

CSendFileModuleConnector::Answer CSendFileModuleConnector::AskReceiveFiles(const std::wstring& firstFileName,
                                                                           uint32_t fileCount,
                                                                           const std::wstring& partnerName)
{
    const auto box = NewQuestion();
    if (!box)
        return {ConflictNone, false};
    box->SetMessage(sendfileconnector::Formatted(L"IDS_SENDFILE_MORE_FILES_QUESTION",
                                                 {partnerName, std::to_wstring(fileCount), firstFileName}) +
                    L"\n\n" + GetLocalizedWString(L"IDS_FS_HOWTO_PROCEED"));
    box->SetDefaultButton(rdshared::TextKey(L"IDS_FS_CANCEL_FILETRANSFER"), {});
    box->SetAlternateButton(rdshared::TextKey(L"IDS_DENY"), {});
    box->SetOtherButton(rdshared::TextKey(L"IDS_FT_ALLOW"), {});
    box->SetAdditionalCheckButtonTitle(GetLocalizedWString(L"IDS_SENDFILE_MORE_FILES_NOASK"));
    const int button = box->ShowModal();
    QuestionDone(box);
    return {AnswerCode(button), box->GetAdditionalCheckButtonState()};
}

void CSendFileModuleConnector::OnModuleShutdown()
{
    CloseOpenQuestions();
}

void CSendFileModuleConnector::CloseOpenQuestions()
{
    std::list<std::shared_ptr<rdshared::IMessageBox>> questions;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
        questions.swap(m_openQuestions);
    }
    for (const auto& box : questions)
        box->Close();
}

} // namespace rdgui
