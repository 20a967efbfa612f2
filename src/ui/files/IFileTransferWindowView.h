// What the file transfer window client asks of its window: the window controller implements
// IFileTransferWindowView, and the interface registers an IFileTransferWindowFactory at start-up
// that makes the mediator and the window. Tests register fakes.
#pragma once

#include "ui/files/FileTableEntry.h"

#include <memory>
#include <string>
#include <vector>

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class IFileTransferClientWindowOperations;

// The bridge between the window and the client; the client only holds it, for the window.
class IFileTransferClientMediator {
public:
    virtual ~IFileTransferClientMediator() = default;
};

// A window on which window-modal boxes (sheets) are shown.
class IFileTransferSheetParent {
public:
    virtual ~IFileTransferSheetParent() = default;
    // A box that blocks only this window while it waits; null when none can be made.
    virtual std::shared_ptr<rdshared::IMessageBox> NewSheet() = 0;
};

// Calls marked "any thread" hand themselves to the main thread without waiting when called
// elsewhere; the others are made on the main thread.
class IFileTransferWindowView : public IFileTransferSheetParent {
public:
    ~IFileTransferWindowView() override = default;

    virtual void ShowWindow() = 0;
    // Closes the window; closing tells the mediator, which closes the client.
    virtual void Close() = 0;
    virtual void OrderFront() = 0;
    // Any thread.
    virtual bool HasWindow() const = 0;
    // Any thread.
    virtual bool IsWindowVisible() const = 0;

    // Appends the line to the log and scrolls to it; any thread.
    virtual void WriteToLog(const std::wstring& line) = 0;
    // Empties the local table and adds the ".." row; any thread.
    virtual void LocalFindStart() = 0;
    // Any thread.
    virtual void FoundLocalFileItem(const FileTableEntry& entry) = 0;
    // Sets the local path field; any thread.
    virtual void LocalFindEnd(const std::string& path) = 0;
    // Replaces the remote table and sets the remote path field; any thread.
    virtual void FoundRemoteFiles(const std::vector<FileTableEntry>& entries, const std::string& directory) = 0;
    // The caption about the partner's side.
    virtual void SetRemoteText(const std::wstring& text) = 0;
    // The choices of the remote path field.
    virtual void SetRemotePaths(const std::vector<std::string>& paths) = 0;
};

class IFileTransferWindowFactory {
public:
    virtual ~IFileTransferWindowFactory() = default;

    virtual std::shared_ptr<IFileTransferClientMediator>
    CreateMediator(const std::weak_ptr<IFileTransferClientWindowOperations>& client) = 0;
    // Called on the main thread.
    virtual std::shared_ptr<IFileTransferWindowView>
    CreateWindow(const std::shared_ptr<IFileTransferClientMediator>& mediator) = 0;

    // Empty unregisters; without a factory the client has no window.
    static void Set(std::shared_ptr<IFileTransferWindowFactory> factory);
    static std::shared_ptr<IFileTransferWindowFactory> Get();
};

} // namespace rdgui
