// Doubles for tests of the file transfer window client: a window that records what the client
// shows (and makes its sheets from the test's dialog views), its factory, and an engine whose
// client thread records the requests.
#pragma once

#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/FileTransferClientThreadInterfaces.h"
#include "ui/files/CFileTransferWindowClientInterface.h"
#include "ui/files/IFileTransferWindowView.h"
#include "ui/kit/IDialogViews.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

class FakeFileTransferWindow : public rdgui::IFileTransferWindowView {
public:
    std::shared_ptr<rdshared::IMessageBox> NewSheet() override
    {
        const auto views = rdgui::IDialogViews::Registered();
        return views ? views->CreateMessageBox() : nullptr;
    }
    void ShowWindow() override
    {
        std::lock_guard lock(m_lock);
        ++shown;
        visible = true;
    }
    // As the real window: closing it tells the mediator, which closes the client.
    void Close() override
    {
        std::shared_ptr<rdgui::IFileTransferClientWindowOperations> client;
        {
            std::lock_guard lock(m_lock);
            ++closed;
            visible = false;
            client = this->client.lock();
        }
        if (client)
            client->CloseWindow();
    }
    void OrderFront() override { Add("front"); }
    bool HasWindow() const override { return true; }
    bool IsWindowVisible() const override
    {
        std::lock_guard lock(m_lock);
        return visible;
    }
    void WriteToLog(const std::wstring& line) override
    {
        std::lock_guard lock(m_lock);
        log.push_back(line);
    }
    void LocalFindStart() override
    {
        std::lock_guard lock(m_lock);
        events.push_back("start");
        local.clear();
    }
    void FoundLocalFileItem(const rdgui::FileTableEntry& entry) override
    {
        std::lock_guard lock(m_lock);
        events.push_back("entry");
        local.push_back(entry);
    }
    void LocalFindEnd(const std::string& path) override { Add("end " + path); }
    void FoundRemoteFiles(const std::vector<rdgui::FileTableEntry>& entries, const std::string& directory) override
    {
        std::lock_guard lock(m_lock);
        remote = entries;
        remoteDirectory = directory;
        ++remoteListings;
    }
    void SetRemoteText(const std::wstring& text) override
    {
        std::lock_guard lock(m_lock);
        remoteText = text;
    }
    void SetRemotePaths(const std::vector<std::string>& paths) override
    {
        std::lock_guard lock(m_lock);
        remotePaths = paths;
    }

    template <class T>
    T Get(const T& member) const
    {
        std::lock_guard lock(m_lock);
        return member;
    }

    std::weak_ptr<rdgui::IFileTransferClientWindowOperations> client;
    int shown = 0;
    int closed = 0;
    bool visible = false;
    std::vector<std::wstring> log;
    std::vector<std::string> events;
    std::vector<rdgui::FileTableEntry> local;
    std::vector<rdgui::FileTableEntry> remote;
    std::string remoteDirectory;
    int remoteListings = 0;
    std::wstring remoteText;
    std::vector<std::string> remotePaths;

private:
    void Add(const std::string& event)
    {
        std::lock_guard lock(m_lock);
        events.push_back(event);
    }
    mutable std::mutex m_lock;
};

class FakeMediator : public rdgui::IFileTransferClientMediator {
public:
    explicit FakeMediator(std::weak_ptr<rdgui::IFileTransferClientWindowOperations> client) : client(std::move(client)) {}
    const std::weak_ptr<rdgui::IFileTransferClientWindowOperations> client;
};

class FakeFileTransferWindowFactory : public rdgui::IFileTransferWindowFactory {
public:
    std::shared_ptr<rdgui::IFileTransferClientMediator>
    CreateMediator(const std::weak_ptr<rdgui::IFileTransferClientWindowOperations>& client) override
    {
        ++mediators;
        return std::make_shared<FakeMediator>(client);
    }
    std::shared_ptr<rdgui::IFileTransferWindowView>
    CreateWindow(const std::shared_ptr<rdgui::IFileTransferClientMediator>& mediator) override
    {
        if (const auto fake = std::dynamic_pointer_cast<FakeMediator>(mediator))
            window->client = fake->client;
        ++windows;
        return window;
    }

    const std::shared_ptr<FakeFileTransferWindow> window = std::make_shared<FakeFileTransferWindow>();
    int mediators = 0;
    int windows = 0;
};

// The engine's client thread as the window drives it: every request is one line.
class RecordingOperationHandler : public rddatatransceiver::IClassicalFileTransferOperationHandlerClient {
public:
    bool GetDirectory(const std::wstring&, const std::string& folder) override { return Add("list " + folder); }
    bool Upload(const std::wstring&, const std::string& local, const std::string& remote,
                const std::vector<std::string>& names) override
    {
        return Add("upload " + local + " " + remote + Joined(names));
    }
    bool Download(const std::wstring&, const std::string& remote, const std::string& local,
                  const std::vector<std::string>& names) override
    {
        return Add("download " + remote + " " + local + Joined(names));
    }
    bool CreateFolder(const std::wstring&, const std::string& path) override { return Add("mkdir " + path); }
    bool Delete(const std::wstring&, const std::string& folder, const std::vector<std::string>& names) override
    {
        return Add("delete " + folder + Joined(names));
    }
    bool Rename(const std::wstring&, const std::string&, const std::wstring&, const std::wstring&) override
    {
        return Add("rename");
    }
    bool Stop() override { return Add("stop"); }
    bool Abort() override { return Add("abort"); }

    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    static std::string Joined(const std::vector<std::string>& names)
    {
        std::string text;
        for (const auto& name : names)
            text += " " + name;
        return text;
    }
    bool Add(const std::string& request)
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back(request);
        return true;
    }
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
};

class FakeClientInstance : public rddatatransceiver::DataTransceiverClientInstanceClassicalFileTransfer {
public:
    explicit FakeClientInstance(std::shared_ptr<RecordingOperationHandler> handler) : handler(std::move(handler)) {}
    std::shared_ptr<rddatatransceiver::IClassicalFileTransferOperationHandlerClient> GetThread() const override
    {
        return handler;
    }
    const std::shared_ptr<RecordingOperationHandler> handler;
};

} // namespace rdtest
