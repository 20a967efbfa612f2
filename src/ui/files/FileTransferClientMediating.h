// What the file transfer window's controller asks of its mediator. Texts and paths are the
// window's wide strings; an empty path stands for none (the roots, or the home folder).
#pragma once

#include <string>
#include <vector>

namespace rdgui {

class FileTransferClientMediating {
public:
    using Paths = std::vector<std::wstring>;

    virtual ~FileTransferClientMediating() = default;

    // The window is closing.
    virtual void Close() = 0;
    virtual void NavigateToLocalPath(const std::wstring& path) = 0;
    virtual void NavigateToRemotePath(const std::wstring& path) = 0;
    // Names in the current remote folder.
    virtual void DeleteRemoteFiles(const Paths& names) = 0;
    virtual void UploadFiles(const Paths& names) = 0;
    virtual void DownloadFiles(const Paths& names) = 0;
    // A folder of that name in the current remote folder.
    virtual void CreateRemoteDirectory(const std::wstring& name) = 0;
    // Empty when the client has gone.
    virtual std::wstring CurrentLocalDirectory() = 0;
    virtual std::wstring CurrentRemoteDirectory() = 0;

    // Full local paths; true when every one was deleted. The log says what was deleted, or that
    // the deletion failed.
    virtual bool DeleteLocalFiles(const Paths& paths) = 0;
    // The folder with any missing parents; true when it exists afterwards.
    virtual bool CreateLocalDirectory(const std::wstring& path) = 0;
    virtual bool IsFileDirectory(const std::wstring& path) = 0;

    // A window log line: the string-table text of the key with %1%, %2%, ... replaced.
    virtual void SendClientStatusMessage(const std::wstring& key, const std::vector<std::wstring>& arguments) = 0;
    virtual void SendClientErrorMessage(const std::wstring& key, const std::vector<std::wstring>& arguments) = 0;
};

} // namespace rdgui
