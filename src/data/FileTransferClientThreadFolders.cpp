// The window's changes to the partner's folders: a new folder, a rename and a delete, and the
// partner's answers to them. Each request marks its phase in the state set until its answer.
#include "data/FileTransferClientThread.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/FileTransferClientThreadTexts.h"

#include <cerrno>

namespace rddatatransceiver {

using rdhelper::BCommand;

// Sends the partner requests to create, rename and delete, and turns the answers into window
// notifications and log lines. Each request checks under StateMutex that it may start, marks its
// phase together with the command code, and then sends, so the marks are in place before an answer
// can arrive. Creating and renaming end with a single reply that resets the state, whereas a
// delete stays in its phase through several status messages until the finishing one.
bool CFileTransferThreadClient::CreateFolder(const std::wstring&, const std::string& path)
{
    std::lock_guard lock(StateMutex());
    if (!MayStartRequest(true))
        return false;
    ResetToIdle();
    States().insert({kStateNewFolder, RDCmdFT_RequestNewFolder});
    BCommand command = MakeCommand(RDCmdFT_RequestNewFolder);
    command.SetParamString(FTParam::TargetPath, rdhelper::Utf8ToWString(path));
    return SendCommand(command);
}

// Success comes back under the request's own command code, and a failure as RDCmdFT_ReplyError.
// The state is reset before the type is looked at, so it is idle again even when the answer is not
// recognised and false is returned.
bool CFileTransferThreadClient::HandleNewFolderReply(const BCommand& command)
{
    ResetToIdle();
    const std::wstring path = command.GetParamString(FTParam::TargetPath).value;
    switch (command.GetType()) {
    case RDCmdFT_RequestNewFolder:
        if (const auto window = Window())
            window->NewFolderResult(path, 0);
        return true;
    case RDCmdFT_ReplyError: {
        // An error never reads as success: a refusal that names no system error still fails.
        uint32_t error = command.GetParamU32(FTParam::SystemError).value;
        if (error == 0)
            error = EACCES;
        if (const auto window = Window())
            window->NewFolderResult(path, error);
        return true;
    }
    default:
        return false;
    }
}

bool CFileTransferThreadClient::Rename(const std::wstring&, const std::string& folder, const std::wstring& oldName,
                                       const std::wstring& newName)
{
    // Both names go through UTF-8 and back before they are sent, so the partner gets what survives
    // that conversion. It is done before the lock is taken.
    const std::string oldNarrow = rdhelper::WStringToUtf8OrEmpty(oldName);
    const std::string newNarrow = rdhelper::WStringToUtf8OrEmpty(newName);
    std::lock_guard lock(StateMutex());
    if (!MayStartRequest(true))
        return false;
    States().insert({kStateRename, RDCmdFT_RequestRename});
    BCommand command = MakeCommand(RDCmdFT_RequestRename);
    command.SetParamString(FTParam::Folder, rdhelper::Utf8ToWString(folder));
    command.SetParamString(FTParam::OldName, rdhelper::Utf8ToWString(oldNarrow));
    command.SetParamString(FTParam::NewName, rdhelper::Utf8ToWString(newNarrow));
    // The window is marked busy before the request is sent, so a quick reply cannot call
    // RenameFinished ahead of it.
    if (const auto window = Window())
        window->SetRemoteBusy(true);
    return SendCommand(command);
}

void CFileTransferThreadClient::HandleRenameReply(const BCommand& command)
{
    ResetToIdle();
    if (const auto window = Window())
        window->RenameFinished();
    // The log line is built from the reply alone, since the names of the request are not stored.
    // The folder flag only selects the text.
    const bool folder = command.GetParamBool(FTParam::IsFolder).value;
    AddLog(fttext::Format(folder ? L"IDS_FT_LOG_RENAME_REMOTE_FOLDER" : L"IDS_FT_LOG_RENAME_REMOTE_FILE",
                          {command.GetParamString(FTParam::OldName).value,
                           command.GetParamString(FTParam::NewName).value}),
           MessageType::LogLine, 0);
}

bool CFileTransferThreadClient::Delete(const std::wstring&, const std::string& folder,
                                       const std::vector<std::string>& names)
{
    std::lock_guard lock(StateMutex());
    if (!MayStartRequest(true))
        return false;
    States().insert({kStateDelete, RDCmdFT_RequestDelete});
    BCommand command = MakeCommand(RDCmdFT_RequestDelete);
    command.SetParamString(FTParam::Folder, rdhelper::Utf8ToWString(folder));
    AddParamPathList(command, FTParam::PathList, names);
    if (const auto window = Window())
        window->SetRemoteBusy(true);
    return SendCommand(command);
}

// Handles one step of a running delete, chosen by the reason in the command. Steps for single
// items leave the state alone, so further ones are still expected, and an unknown reason is
// ignored.
void CFileTransferThreadClient::HandleDeleteStatus(const BCommand& command)
{
    const auto window = Window();
    switch (command.GetParamU32(FTParam::Reason).value) {
    case DeleteStatus_File:
    case DeleteStatus_Folder: {
        const std::wstring path = command.GetParamString(FTParam::FilePath).value;
        const uint32_t error = command.GetParamU32(FTParam::SystemError).value;
        // Only a successful deletion gets a log line; the window is told of each item, with the
        // error number where it failed.
        if (error == 0)
            AddLog(fttext::Format(command.GetParamBool(FTParam::IsFolder).value ? L"IDS_FT_LOG_DELETE_REMOTE_FOLDER"
                                                                                : L"IDS_FT_LOG_DELETE_REMOTE_FILE",
                                  {path}),
                   MessageType::LogLine, 0);
        if (window)
            window->ItemDeleted(path, error);
        break;
    }
    case DeleteStatus_Started:
        if (window)
            window->DeleteStarted();
        break;
    case DeleteStatus_Finished: {
        {
            // Just the two marks that Delete set are removed, not the whole state set. The inner
            // scope releases StateMutex before the window is called, so the window may start its
            // next request from DeleteFinished.
            std::lock_guard lock(StateMutex());
            States().erase(kStateDelete);
            States().erase(RDCmdFT_RequestDelete);
        }
        if (window)
            window->DeleteFinished();
        break;
    }
    default:
        break;
    }
}

} // namespace rddatatransceiver
