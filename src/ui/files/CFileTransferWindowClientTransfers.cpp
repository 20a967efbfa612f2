// Downloads, uploads, removals and new folders on the partner's side: the requests, the progress
// dialog that follows them and the user's abort.
#include "ui/files/CFileTransferWindowClient.h"

#include "gui/client/SessionPartnerName.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CServerClientBase.h"
#include "session/IMessageBox.h"
#include "ui/files/CFileTransferProcessDialog.h"
#include "ui/files/IFileTransferWindowView.h"

#include <filesystem>

namespace rdgui {

namespace {

using Dialog = CFileTransferProcessDialog;

// The partner's display name with the name flags of a transfer's title.
constexpr int kPartnerNameFlags = 60;

std::vector<std::string> NameList(const IFileTransferClientWindowOperations::Names& names)
{
    std::vector<std::string> list;
    for (const auto& name : names)
        list.push_back(name.string());
    return list;
}

std::wstring JoinedWide(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return name;
    const bool separated = folder.back() == L'/' || folder.back() == L'\\';
    return separated ? folder + name : folder + L"/" + name;
}

} // namespace

std::shared_ptr<CFileTransferProcessDialog> CFileTransferWindowClient::MakeProgressDialog(int32_t direction,
                                                                                        int32_t operation)
{
    // Named as the session's other windows name the partner: a plain remote-control session does
    // not list it among its participants, and its ID then stands for it.
    std::wstring partner = GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
    if (const auto session = m_session.lock())
        if (const auto& params = session->GetConnectParam())
            partner = SessionPartnerName(*params, kPartnerNameFlags);
    const std::weak_ptr<CFileTransferWindowClientInterface> self =
        std::static_pointer_cast<CFileTransferWindowClientInterface>(shared_from_this());
    return Dialog::factory(FileTableEntry::OneLine(partner), Dialog::eDirectionType(direction), operation, self,
                           std::weak_ptr<IFileTransferSheetParent>(GetWindow()));
}

std::shared_ptr<IFileTransferSheetParent> CFileTransferWindowClient::SheetParent()
{
    {
        std::lock_guard lock(m_dialogLock);
        if (m_progressDialog)
            if (auto parent = m_progressDialog->GetSheetParent())
                return parent;
    }
    return GetWindow();
}

void CFileTransferWindowClient::CloseProgressDialog()
{
    if (m_progressDialog) {
        m_progressDialog->CloseDialog();
        m_progressDialog.reset();
    }
}

void CFileTransferWindowClient::FinishProgressDialog()
{
    if (!m_progressDialog)
        return;
    m_progressDialog->Refresh();
    CloseProgressDialog();
    if (const auto window = GetWindow())
        window->OrderFront();
    std::lock_guard lock(m_stateLock);
    m_abortRequested = false;
}

bool CFileTransferWindowClient::IsClosing() const
{
    std::lock_guard lock(m_stateLock);
    return m_closing;
}

// Requests -------------------------------------------------------------------------------------

void CFileTransferWindowClient::DownloadFiles(const Names& names)
{
    std::lock_guard dialogLock(m_dialogLock);
    m_progressDialog = MakeProgressDialog(Dialog::DirectionDownload, Dialog::OperationCopy);
    if (const auto handler = GetOperationHandler())
        handler->Download(std::wstring(), GetCurrentRemoteDirectory(), GetCurrentLocalDirectory(), NameList(names));
}

void CFileTransferWindowClient::UploadFiles(const Names& names)
{
    std::lock_guard dialogLock(m_dialogLock);
    m_progressDialog = MakeProgressDialog(Dialog::DirectionUpload, Dialog::OperationCopy);
    if (const auto handler = GetOperationHandler())
        handler->Upload(std::wstring(), GetCurrentLocalDirectory(), GetCurrentRemoteDirectory(), NameList(names));
}

void CFileTransferWindowClient::DeleteRemoteFiles(const std::string& folder, const Names& names)
{
    if (const auto handler = GetOperationHandler())
        handler->Delete(std::wstring(), folder, NameList(names));
}

void CFileTransferWindowClient::CreateRemoteDirectory(const std::string& name)
{
    if (const auto handler = GetOperationHandler())
        handler->CreateFolder(std::wstring(), (std::filesystem::path(GetCurrentRemoteDirectory()) / name).string());
}

// Transfers ------------------------------------------------------------------------------------

// The answers of the last transfer are forgotten here, on the engine's thread, before it can ask
// about this transfer's first file: the main thread may run StartTransfer only after that question.
void CFileTransferWindowClient::ForgetLastTransfersAnswers()
{
    std::lock_guard lock(m_stateLock);
    m_overwriteAll = false;
    m_errorOccurred = false;
}

void CFileTransferWindowClient::DownloadStarted()
{
    ForgetLastTransfersAnswers();
    PostToMainThread([this] { StartTransfer(Dialog::DirectionDownload); });
}

void CFileTransferWindowClient::UploadStarted()
{
    ForgetLastTransfersAnswers();
    PostToMainThread([this] { StartTransfer(Dialog::DirectionUpload); });
}

void CFileTransferWindowClient::StartTransfer(int32_t direction)
{
    if (IsClosing())
        return;
    std::lock_guard dialogLock(m_dialogLock);
    if (!m_progressDialog)
        m_progressDialog = MakeProgressDialog(direction, Dialog::OperationCopy);
    m_progressDialog->ShowDialog();
    m_progressDialog->StartProgress();
    m_progressDialog->Refresh();
}

void CFileTransferWindowClient::UpdateTotals(uint32_t files, uint64_t bytes)
{
    PostToMainThread([this, files, bytes] {
        if (IsClosing())
            return;
        std::lock_guard dialogLock(m_dialogLock);
        if (!m_progressDialog)
            return;
        m_progressDialog->SetFileCount(files);
        m_progressDialog->SetTotalSize(bytes);
        m_progressDialog->Refresh();
    });
}

void CFileTransferWindowClient::UpdateProgress(uint32_t fileNumber, const std::wstring& name, uint64_t firstSize,
                                               uint64_t secondSize, const std::wstring& folder, uint64_t bytesMoved)
{
    PostToMainThread([=, this] {
        if (IsClosing())
            return;
        std::lock_guard dialogLock(m_dialogLock);
        if (!m_progressDialog)
            return;
        m_progressDialog->SetCurrentPath(FileTableEntry::OneLine(JoinedWide(folder, name)));
        m_progressDialog->SetCurrentFileNumber(fileNumber);
        m_progressDialog->SetTotalBytesDone(bytesMoved);
        switch (m_progressDialog->GetDirection()) {
        case Dialog::DirectionDownload:
            m_progressDialog->SetFileBytesDone(secondSize);
            m_progressDialog->SetFileSize(firstSize);
            break;
        case Dialog::DirectionUpload:
            m_progressDialog->SetFileBytesDone(firstSize);
            m_progressDialog->SetFileSize(secondSize);
            break;
        default: break;
        }
        m_progressDialog->Refresh();
    });
}

void CFileTransferWindowClient::TransferEnded(StateWhenEnded)
{
    PostToMainThread([this] {
        if (!IsClosing())
            EndTransfer();
    });
}

void CFileTransferWindowClient::EndTransfer()
{
    std::lock_guard dialogLock(m_dialogLock);
    FinishProgressDialog();
    NavigateToLocalPath(GetCurrentLocalDirectory());
    if (const auto handler = GetOperationHandler())
        handler->GetDirectory(std::wstring(), GetCurrentRemoteDirectory());
}

// Removals -------------------------------------------------------------------------------------

void CFileTransferWindowClient::DeleteStarted()
{
    // Handled while closing too: the dialog that it makes is closed with the window.
    PostToMainThread([this] {
        {
            std::lock_guard lock(m_stateLock);
            m_errorOccurred = false;
        }
        std::lock_guard dialogLock(m_dialogLock);
        m_progressDialog = MakeProgressDialog(Dialog::DirectionRemove, Dialog::OperationDelete);
        m_progressDialog->ShowDialog();
        m_progressDialog->StartProgress();
    });
}

void CFileTransferWindowClient::ItemDeleted(const std::wstring& path, uint32_t error)
{
    PostToMainThread([this, path, error] {
        if (IsClosing())
            return;
        std::lock_guard dialogLock(m_dialogLock);
        if (!m_progressDialog)
            return;
        m_progressDialog->SetCurrentPath(FileTableEntry::OneLine(path));
        m_progressDialog->Refresh();
        if (error == 0)
            return;
        {
            std::lock_guard lock(m_stateLock);
            m_errorOccurred = true;
        }
        WriteToLog(FormatText(L"IDS_FT_ERROR_REMOVE_FOLDER", {FileTableEntry::OneLine(path), std::to_wstring(error)}));
    });
}

void CFileTransferWindowClient::DeleteFinished()
{
    PostToMainThread([this] {
        if (IsClosing())
            return;
        std::lock_guard dialogLock(m_dialogLock);
        FinishProgressDialog();
        if (const auto handler = GetOperationHandler())
            handler->GetDirectory(std::wstring(), GetCurrentRemoteDirectory());
        bool failed = false;
        {
            std::lock_guard lock(m_stateLock);
            failed = m_errorOccurred;
        }
        if (failed)
            ShowOkBox(L"IDS_FT_ERROR_WHILE_DELETING", L"IDS_WARNING");
    });
}

// New folder -----------------------------------------------------------------------------------

void CFileTransferWindowClient::NewFolderResult(const std::wstring& path, uint32_t error)
{
    PostToMainThread([this, path, error] {
        if (IsClosing())
            return;
        // The engine's error is a signed number on the wire: negative ones are no failure.
        const int32_t code = int32_t(error);
        const std::wstring name = FileTableEntry::OneLine(path);
        if (code <= 0) {
            if (const auto handler = GetOperationHandler())
                handler->GetDirectory(std::wstring(), GetCurrentRemoteDirectory());
            WriteToLog(FormatText(L"IDS_FT_LOG_CREATE_REMOTE_FOLDER", {name}));
        } else {
            ShowOkBox(L"IDS_FT_ERROR_CREATE_FOLDER", L"IDS_ERROR", {name, std::to_wstring(code)});
        }
    });
}

// Abort ----------------------------------------------------------------------------------------

bool CFileTransferWindowClient::ConfirmAbort(bool silent)
{
    std::lock_guard dialogLock(m_dialogLock);
    const bool exists = m_progressDialog != nullptr;
    if (!exists || silent)
        return exists;
    Question question{L"IDS_CONFIRMATION", L"IDS_FT_ABORT_OPERATION", {}, {L"IDS_ABORT", L"IDS_CONTINUE", L"", L""}};
    if (ShowSheet(question) != rdshared::IMessageBox::DefaultButton)
        return true;
    const auto handler = GetOperationHandler();
    bool again = false;
    {
        std::lock_guard lock(m_stateLock);
        again = m_abortRequested;
        m_abortRequested = !again;
    }
    if (again) {
        // The engine did not end the operation after the first abort: end it here and now.
        // Its end notification: the dialog closes and both tables are listed again.
        EndTransfer();
        if (handler)
            handler->Stop();
        std::lock_guard lock(m_stateLock);
        m_abortRequested = false;
    }
    if (handler)
        handler->Abort();
    return false;
}

} // namespace rdgui
