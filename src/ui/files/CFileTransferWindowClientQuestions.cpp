// The engine's questions (an existing file, a local and a remote error), its status texts and the
// end of the session, as the window client shows them.
#include "ui/files/CFileTransferWindowClient.h"

#include "gui/shell/GuiSingletons.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"
#include "session/IMessageBox.h"
#include "ui/files/IFileTransferWindowView.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/ShowOkMessageBox.h"

#include <condition_variable>
#include <filesystem>

namespace rdgui {

using rdshared::IMessageBox;

struct CFileTransferWindowClient::PendingQuestion {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    int answer = IMessageBox::NoButton;
};

namespace {

// A partner's path as one line, "/" between folder and name.
std::wstring JoinedPath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || name.empty())
        return FileTableEntry::OneLine(folder + name);
    const bool separated = folder.back() == L'/' || folder.back() == L'\\';
    return FileTableEntry::OneLine(separated ? folder + name : folder + L"/" + name);
}

// In double quotation marks, with "&" before each quotation mark or ampersand inside.
std::wstring QuotedName(const std::wstring& name)
{
    std::wstring quoted = L"\"";
    for (wchar_t c : FileTableEntry::OneLine(name)) {
        if (c == L'"' || c == L'&')
            quoted += L'&';
        quoted += c;
    }
    return quoted + L"\"";
}

std::wstring SizeText(uint64_t bytes)
{
    return rdclientbase::CFileManager::FormatSize(bytes, 0, rdclientbase::CFileManager::kAllDigits, 1024, false);
}

} // namespace

std::wstring CFileTransferWindowClient::FormatText(const std::wstring& key, const std::vector<std::wstring>& arguments)
{
    std::wstring text = GetLocalizedWString(key);
    // %1% ... %n% in one pass, so that an argument holding "%2%" stays as it is.
    std::wstring result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%') {
            const std::size_t end = text.find(L'%', i + 1);
            if (end != std::wstring::npos && end > i + 1 &&
                text.find_first_not_of(L"0123456789", i + 1) == end) {
                const std::size_t index = std::stoul(text.substr(i + 1, end - i - 1));
                if (index >= 1 && index <= arguments.size()) {
                    result += arguments[index - 1];
                    i = end;
                    continue;
                }
            }
        }
        result += text[i];
    }
    return result;
}

void CFileTransferWindowClient::ShowOkBox(const std::wstring& messageKey, const std::wstring& titleKey,
                                          const std::vector<std::wstring>& replacements)
{
    ShowOkMessageBox(MessageBoxHandlerInstance.Get(), FormatText(messageKey, replacements),
                     GetLocalizedWString(titleKey));
}

int CFileTransferWindowClient::ShowSheet(const Question& question)
{
    const std::shared_ptr<IFileTransferSheetParent> parent = SheetParent();
    const std::shared_ptr<IMessageBox> box = parent ? parent->NewSheet() : nullptr;
    if (!box)
        return IMessageBox::NoButton;
    box->SetTitle(rdshared::TextKey(question.title));
    box->SetMessage(rdshared::TextKey(question.message));
    if (!question.replacements.empty())
        box->SetReplacements(question.replacements);
    if (!question.buttons[0].empty())
        box->SetDefaultButton(rdshared::TextKey(question.buttons[0]), {});
    if (!question.buttons[1].empty())
        box->SetAlternateButton(rdshared::TextKey(question.buttons[1]), {});
    if (!question.buttons[2].empty())
        box->SetOtherButton(rdshared::TextKey(question.buttons[2]), {});
    if (!question.buttons[3].empty())
        box->SetMiscellaneousButton(rdshared::TextKey(question.buttons[3]), {});
    return box->ShowModal();
}

int CFileTransferWindowClient::AskInSheet(const Question& question)
{
    const std::shared_ptr<CFileTransferWindowClient> self = weak_from_this().lock();
    if (!self)
        return IMessageBox::NoButton;
    if (CMainThreadCall::IsMainThread())
        return ShowSheet(question);
    auto pending = std::make_shared<PendingQuestion>();
    {
        std::lock_guard lock(m_stateLock);
        if (m_closing || !m_controller)
            return IMessageBox::NoButton;
        m_pendingQuestions.push_back(pending);
    }
    const bool posted = CMainThreadCall::Post([self, pending, question] {
        {
            std::lock_guard lock(pending->lock);
            if (pending->done)
                return;
        }
        const int answer = self->ShowSheet(question);
        std::lock_guard lock(pending->lock);
        if (!pending->done) {
            pending->done = true;
            pending->answer = answer;
        }
        pending->answered.notify_all();
    });
    int answer = IMessageBox::NoButton;
    if (posted) {
        std::unique_lock lock(pending->lock);
        pending->answered.wait(lock, [&] { return pending->done; });
        answer = pending->answer;
    }
    std::lock_guard lock(m_stateLock);
    std::erase(m_pendingQuestions, pending);
    return answer;
}

void CFileTransferWindowClient::CancelPendingQuestions()
{
    std::vector<std::shared_ptr<PendingQuestion>> pending;
    {
        std::lock_guard lock(m_stateLock);
        pending = m_pendingQuestions;
    }
    for (const auto& question : pending) {
        std::lock_guard lock(question->lock);
        question->done = true;
        question->answer = IMessageBox::NoButton;
        question->answered.notify_all();
    }
}

uint32_t CFileTransferWindowClient::AskFileExists(const std::wstring& name, uint64_t firstSize, uint64_t secondSize,
                                                  const std::wstring& firstDate, const std::wstring& secondDate,
                                                  const std::wstring& firstFolder, const std::wstring& secondFolder)
{
    {
        std::lock_guard lock(m_stateLock);
        if (m_overwriteAll)
            return kAnswerOverwrite;
    }
    const std::wstring unknown = GetLocalizedWString(L"IDS_FT_UNKNOWN_DATE2");
    Question question{L"IDS_CONFIRMATION",
                      L"IDS_FT_FILE_ALREADY_EXISTS",
                      {QuotedName(name), JoinedPath(secondFolder, name), SizeText(secondSize),
                       secondDate.empty() ? unknown : FileTableEntry::OneLine(secondDate),
                       JoinedPath(firstFolder, name), SizeText(firstSize),
                       firstDate.empty() ? unknown : FileTableEntry::OneLine(firstDate)},
                      {L"IDS_FT_BUTTON_SKIP", L"IDS_CANCEL", L"IDS_FT_BUTTON_OVERWRITE", L"IDS_FT_BUTTON_OVERWRITEALL"}};
    switch (AskInSheet(question)) {
    case IMessageBox::AlternateButton: return kAnswerCancel;
    case IMessageBox::OtherButton: return kAnswerOverwrite;
    case IMessageBox::MiscellaneousButton: {
        std::lock_guard lock(m_stateLock);
        m_overwriteAll = true;
        return kAnswerOverwrite;
    }
    default: return kAnswerSkip;
    }
}

uint32_t CFileTransferWindowClient::AskLocalFileError(LocalFileError kind, const std::wstring& name,
                                                      const std::wstring& folder, int32_t errorNumber,
                                                      bool skipAllowed)
{
    Question question;
    question.title = kind == ReadFailed ? L"IDS_ERROR" : L"IDS_CONFIRMATION";
    question.message = kind == OpenFailed  ? L"IDS_FT_ERROR_OPEN_FAILED"
                       : kind == ReadFailed ? L"IDS_FT_ERROR_FILE"
                                            : L"IDS_FT_ERROR_WRITE_FAILED";
    const std::wstring number = std::to_wstring(errorNumber);
    question.replacements = {JoinedPath(folder, name), number, number};
    question.buttons[0] = L"IDS_CANCEL";
    if (skipAllowed)
        question.buttons[1] = L"IDS_FT_BUTTON_SKIP";
    if (AskInSheet(question) == IMessageBox::AlternateButton && skipAllowed)
        return kAnswerSkip;
    std::lock_guard lock(m_stateLock);
    m_errorOccurred = true;
    return kAnswerCancel;
}

uint32_t CFileTransferWindowClient::AskRemoteError(const std::wstring& name, const std::wstring& folder,
                                                   uint32_t reason, uint32_t errorNumber)
{
    const std::wstring reasonKey = reason == 3 || reason == 7 ? L"IDS_FT_MSG_FOLDER_ACCESS_DENIED"
                                   : reason == 10             ? L"IDS_FT_MSG_RESUME"
                                   : reason == 11             ? L"IDS_FT_MSG_SYSTEM_ERROR"
                                                              : L"IDS_FT_MSG_DEFAULT";
    const std::wstring path = JoinedPath(folder, name);
    Question question;
    question.title = L"IDS_ERROR";
    if (path.empty()) {
        question.message = reasonKey;
    } else {
        const std::wstring number = std::to_wstring(errorNumber);
        question.message = L"IDS_FT_ERROR_GENERAL_REMOTE";
        question.replacements = {path, GetLocalizedWString(reasonKey), number, number};
    }
    question.buttons[0] = L"IDS_CANCEL";
    question.buttons[1] = L"IDS_FT_BUTTON_SKIP";
    if (AskInSheet(question) == IMessageBox::AlternateButton)
        return kAnswerSkip;
    std::lock_guard lock(m_stateLock);
    m_errorOccurred = true;
    return kAnswerCancel;
}

void CFileTransferWindowClient::AddLog(const std::wstring& text, rddatatransceiver::MessageType, int32_t)
{
    PostToMainThread([this, text] { WriteToLog(text); });
}

void CFileTransferWindowClient::SessionEnded(StopReason reason)
{
    PostToMainThread([this, reason] {
        if (reason == StopReasonPartner || reason == StopReasonUser)
            ShowOkBox(L"IDS_FT_STOPPED_BY_USER", L"IDS_FT_STOPPED");
        CloseWindow();
    });
}

void CFileTransferWindowClient::RemoteRootEmpty()
{
    PostToMainThread([this] {
        ShowOkBox(L"IDS_FT_STOPPED_BY_ACCESS_DENIED", L"IDS_FT_STOPPED");
        CloseWindow();
    });
}

} // namespace rdgui
