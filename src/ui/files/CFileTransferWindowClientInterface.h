// The two faces of the file transfer window client: the one the controlling session and the
// progress dialog hold (CFileTransferWindowClientInterface), and the operations the window's
// mediator calls on the main thread (IFileTransferClientWindowOperations). The client itself is
// CFileTransferWindowClient.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class DataTransceiverManagerGUI;

class CFileTransferWindowClientInterface {
public:
    virtual ~CFileTransferWindowClientInterface() = default;

    // Binds the client to the session's classic file transfer and starts its client thread;
    // false when it is bound already, the session is gone, the manager is empty or the session
    // has no classic file transfer.
    virtual bool InitiateSession(const rdhelper::ParticipantIdentifier& partner,
                                 const std::shared_ptr<DataTransceiverManagerGUI>& manager) = 0;
    // The same as IsWindowVisible.
    virtual bool IsActive() = 0;
    // Whether the window exists; any thread.
    virtual bool HasWindow() = 0;
    // The session has received the partner's information.
    virtual void OnPartnerInfoReceived() {}
    // Any thread.
    virtual bool IsWindowVisible() = 0;
    virtual void OnSessionNotification() {}
    // Closes the window once and ends the client's work; any thread.
    virtual void CloseWindow() = 0;
    virtual bool CanShowWindow() { return true; }
    // Makes and shows the window and opens the partner's remembered folders; any thread.
    virtual void ShowWindow() = 0;
    virtual void OnWindowNotification() {}
    virtual void OnWindowNotification2() {}
    // The progress dialog's abort button (silent false): asks the user whether to abort the
    // running operation; true when the operation goes on. Main thread.
    virtual bool ConfirmAbort(bool silent) = 0;
};

// Folders and paths are narrow UTF-8 strings. Main thread.
class IFileTransferClientWindowOperations {
public:
    using Names = std::vector<std::filesystem::path>;

    virtual ~IFileTransferClientWindowOperations() = default;

    virtual void CloseWindow() = 0;
    // Asks the partner for the folder; empty asks for its roots.
    virtual void NavigateToRemotePath(const std::string& path) = 0;
    virtual void DeleteRemoteFiles(const std::string& folder, const Names& names) = 0;
    // A new folder of that name in the current remote folder.
    virtual void CreateRemoteDirectory(const std::string& name) = 0;
    // Entries of the current remote folder into the current local folder.
    virtual void DownloadFiles(const Names& names) = 0;
    // Entries of the current local folder into the current remote folder.
    virtual void UploadFiles(const Names& names) = 0;
    // Lists the local folder; empty shows the local roots.
    virtual void NavigateToLocalPath(const std::string& path) = 0;
    // A line of the window's log, stamped with the local time.
    virtual void WriteToLog(const std::wstring& text) = 0;
    virtual std::string GetCurrentLocalDirectory() = 0;
    virtual std::string GetCurrentRemoteDirectory() = 0;
};

} // namespace rdgui
