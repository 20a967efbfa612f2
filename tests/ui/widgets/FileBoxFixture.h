// What the file box's tests share: a file controller whose files the test sets (and which records
// the downloads it is asked for), the list the view would show, and the file-box widget with its
// messages and overwrite answers recorded, made on the test thread's main-thread loop.
#pragma once

#include "data/FSFileInfo.h"
#include "data/FileInfoOptions.h"
#include "data/IFileShareController.h"
#include "ui/widgets/CRDWidgetFileShare.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filebox {

namespace fs = rddatatransceiver::FileSharing;

// Its fields are public and the getters read them at the moment of the call, so a test can change
// a file after the box already lists it and the next read sees the new value.
class FakeFile : public fs::FSFileInfo {
public:
    FakeFile(std::wstring name, uint64_t size, std::string folder) : name(std::move(name)), size(size), folder(std::move(folder))
    {
    }
    std::wstring GetFileName() const override { return name; }
    uint64_t GetFileSize() const override { return size; }
    rdhelper::ParticipantIdentifier GetOwner() const override { return {}; }
    int32_t GetState() const override { return state; }
    std::string GetDirectory() const override { return folder; }
    std::string GetLocalPath() const override
    {
        // Without a folder there is no local copy and so no path. With folder "/tmp/target" and
        // the default local name the path is "/tmp/target/file.txt".
        return folder.empty() ? std::string() : (std::filesystem::path(folder) / localName).string();
    }
    bool IsDirectory() const override { return false; }

    std::wstring name;
    uint64_t size;
    std::string folder;
    // The name of the local copy in the folder (a controller keeps only plain names).
    std::string localName = "file.txt";
    int32_t state = int32_t(fs::FSFileState::Available);
};

struct Download {
    uint32_t file;
    std::string folder;
    bool overwrite;
    // Lets a test compare the whole list of recorded downloads with one EXPECT_EQ.
    bool operator==(const Download&) const = default;
};

// The lock covers the map of files alone, because tests announce files from a second thread while
// the box looks them up. The other fields are plain, so a test sets and reads them when no other
// thread is using the controller.
class FakeController : public fs::IFileShareController {
public:
    uint32_t Add(const std::wstring& name, uint64_t size = 1000, const std::string& folder = "")
    {
        auto file = std::make_shared<FakeFile>(name, size, folder);
        std::lock_guard lock(m_lock);
        files[file->GetID()] = file;
        return file->GetID();
    }
    // Gives null for an unknown id. The shared pointer keeps the file alive after the lock is
    // released.
    std::shared_ptr<FakeFile> File(uint32_t id)
    {
        std::lock_guard lock(m_lock);
        const auto found = files.find(id);
        return found == files.end() ? nullptr : found->second;
    }

    std::vector<std::shared_ptr<fs::FSFileInfo>> GetFileInfos() override
    {
        std::lock_guard lock(m_lock);
        std::vector<std::shared_ptr<fs::FSFileInfo>> all;
        // A map is walked in ascending order of its keys, so the files come out by id, not by the
        // order in which they were added.
        for (const auto& [id, file] : files)
            all.push_back(file);
        return all;
    }
    // Takes no lock of its own, since File takes it and a std::mutex must not be locked twice by
    // one thread.
    std::shared_ptr<fs::FSFileInfo> GetFileInfo(uint32_t id) override { return File(id); }
    int32_t GetProgress(uint32_t) override { return progress; }
    std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier&) override { return owner; }
    // One option value serves all files; just the id differs in the answer.
    fs::FileInfoOptions GetFileOptions(uint32_t id) override { return {id, options}; }
    void StopSharing(uint32_t id) override { stopped.push_back(id); }
    void DoStartDownload(uint32_t id, const std::filesystem::path& folder, bool overwrite) override
    {
        // Records the request and does nothing else: no file is written and no state changes, so a
        // test sets the state itself.
        downloads.push_back({id, folder.string(), overwrite});
    }
    void CancelDownload(uint32_t id) override { cancelled.push_back(id); }

    std::map<uint32_t, std::shared_ptr<FakeFile>> files;
    int32_t progress = 0;
    uint32_t options = 0;
    std::wstring owner = L"Anna";
    std::vector<Download> downloads;
    std::vector<uint32_t> stopped;
    std::vector<uint32_t> cancelled;

private:
    std::mutex m_lock;
};

// The list as the interface would show it, with the thread each call came on.
class RecordingView : public rdgui::IFileShareView {
public:
    void AddItem(const std::shared_ptr<rdgui::RDWidgetFileInfoContainer>& item) override
    {
        threads.push_back(std::this_thread::get_id());
        // Keeps the id instead of the row, so the view does not prolong the row's life.
        rows.push_back(item->ItemIdentifier());
    }
    void RemoveItem(uint32_t id) override
    {
        threads.push_back(std::this_thread::get_id());
        // Erases all rows with this id, so a row added twice would vanish with one removal. A test
        // for duplicates has to look before it removes.
        std::erase(rows, id);
    }
    void SetCanShare(bool value) override
    {
        threads.push_back(std::this_thread::get_id());
        canShare.push_back(value);
    }

    std::vector<uint32_t> rows;
    std::vector<bool> canShare;
    std::vector<std::thread::id> threads;
};

class TestFileBox : public rdgui::CRDWidgetFileShare {
public:
    using CRDWidgetFileShare::CRDWidgetFileShare;

    // The box needs weak references to itself, which can be taken only once a shared pointer owns
    // it. That is why they are set here and not in the constructor; a box made directly would lack
    // them.
    static std::shared_ptr<TestFileBox> Make(const std::shared_ptr<rdgui::IControl>& control, bool collapsed = true)
    {
        auto box = std::make_shared<TestFileBox>(control, collapsed);
        box->SetWeakSelf(box);
        box->SetViewSelf(box);
        return box;
    }

    std::vector<std::wstring> messages;
    std::vector<std::wstring> asked;
    // A test that sets no answer behaves as if the question had been left unanswered.
    int32_t answer = NoAnswer;

protected:
    void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
    int32_t AskOverwrite(const std::wstring& path) override
    {
        asked.push_back(path);
        return answer;
    }
};

} // namespace filebox
