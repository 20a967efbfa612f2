// Downloads, uploads, removals and new folders on the partner's side: the requests, the progress
// dialog that follows them and the user's abort.
#include "ui/files/CFileTransferWindowClient.h"

#include "ui/files/IFileTransferWindowView.h"

#include <filesystem>

namespace rdgui {

namespace {

std::vector<std::string> NameList(const IFileTransferClientWindowOperations::Names& names)
{
    std::vector<std::string> list;
    for (const auto& name : names)
        list.push_back(name.string());
    return list;
}

} // namespace

std::shared_ptr<IFileTransferSheetParent> CFileTransferWindowClient::SheetParent() { return GetWindow(); }

void CFileTransferWindowClient::CloseProgressDialog() { m_progressDialog.reset(); }

bool CFileTransferWindowClient::ConfirmAbort(bool) { return false; }

void CFileTransferWindowClient::DownloadFiles(const Names& names)
{
    if (const auto handler = GetOperationHandler())
        handler->Download(std::wstring(), GetCurrentRemoteDirectory(), GetCurrentLocalDirectory(), NameList(names));
}

void CFileTransferWindowClient::UploadFiles(const Names& names)
{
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

void CFileTransferWindowClient::DownloadStarted() {}
void CFileTransferWindowClient::UploadStarted() {}
void CFileTransferWindowClient::TransferEnded(StateWhenEnded) {}
void CFileTransferWindowClient::UpdateProgress(uint32_t, const std::wstring&, uint64_t, uint64_t, const std::wstring&,
                                               uint64_t)
{
}
void CFileTransferWindowClient::UpdateTotals(uint32_t, uint64_t) {}
void CFileTransferWindowClient::NewFolderResult(const std::wstring&, uint32_t) {}
void CFileTransferWindowClient::DeleteStarted() {}
void CFileTransferWindowClient::DeleteFinished() {}
void CFileTransferWindowClient::ItemDeleted(const std::wstring&, uint32_t) {}

} // namespace rdgui
