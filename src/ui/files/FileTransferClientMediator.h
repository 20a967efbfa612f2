// The bridge from the file transfer window to its client: each message of the window becomes a
// call of the client's window operations, with the window's texts turned into UTF-8 paths; local
// deleting and folder making it does itself. It holds the client weakly, so the window never
// keeps the client alive, and a message that finds the client gone does nothing.
#pragma once

#include "ui/files/FileTransferClientMediating.h"
#include "ui/files/IFileTransferWindowView.h"

#include <memory>

namespace rdgui {

class IFileTransferClientWindowOperations;

class FileTransferClientMediator : public FileTransferClientMediating, public IFileTransferClientMediator {
public:
    explicit FileTransferClientMediator(std::weak_ptr<IFileTransferClientWindowOperations> client)
        : m_client(std::move(client))
    {
    }

    void Close() override;
    void NavigateToLocalPath(const std::wstring& path) override;
    void NavigateToRemotePath(const std::wstring& path) override;
    void DeleteRemoteFiles(const Paths& names) override;
    void UploadFiles(const Paths& names) override;
    void DownloadFiles(const Paths& names) override;
    void CreateRemoteDirectory(const std::wstring& name) override;
    std::wstring CurrentLocalDirectory() override;
    std::wstring CurrentRemoteDirectory() override;

    bool DeleteLocalFiles(const Paths& paths) override;
    bool CreateLocalDirectory(const std::wstring& path) override;
    bool IsFileDirectory(const std::wstring& path) override;

    void SendClientStatusMessage(const std::wstring& key, const std::vector<std::wstring>& arguments) override;
    void SendClientErrorMessage(const std::wstring& key, const std::vector<std::wstring>& arguments) override;

    // The string-table text of the key with %1%, %2%, ... replaced by the arguments; arguments
    // that the text does not use are left out, and missing ones leave their mark empty.
    static std::wstring FormatText(const std::wstring& key, const std::vector<std::wstring>& arguments);

private:
    std::weak_ptr<IFileTransferClientWindowOperations> m_client;
};

} // namespace rdgui
