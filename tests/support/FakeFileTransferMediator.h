// A file transfer window's mediator that records what the controller asks and answers with the
// folders and results a test sets.
#pragma once

#include "ui/files/FileTransferClientMediating.h"

#include <string>
#include <vector>

namespace rdtest {

// Commands and messages are appended to one list in the order they arrive, while questions are
// answered from public fields and leave no trace in it. A test sets the fields, drives the
// controller, then compares the list or filters it by kind. Nothing here touches the file system
// or guards the list with a lock, so recording and reading must not overlap on different threads.
class FakeFileTransferMediator : public rdgui::FileTransferClientMediating {
public:
    // The defaulted comparison covers the kind and all arguments, so a test can compare whole
    // calls or lists of them.
    struct Call {
        std::string what;
        std::vector<std::wstring> arguments;
        bool operator==(const Call&) const = default;
    };

    std::wstring localDirectory = L"/home/demo";
    std::wstring remoteDirectory = L"C:/Temp";
    // False makes the matching local operation report failure; the call is recorded either way.
    bool deleteResult = true;
    bool createResult = true;
    std::vector<Call> calls;

    // The calls of one kind, in order.
    std::vector<Call> Calls(const std::string& what) const
    {
        // Returns copies, so the result stays as it was when more calls arrive. An unknown kind
        // gives an empty list.
        std::vector<Call> found;
        for (const Call& call : calls)
            if (call.what == what)
                found.push_back(call);
        return found;
    }

    void Close() override { calls.push_back({"Close", {}}); }
    // Navigation is only recorded; localDirectory keeps its value until the test changes it.
    void NavigateToLocalPath(const std::wstring& path) override { calls.push_back({"NavigateLocal", {path}}); }
    void NavigateToRemotePath(const std::wstring& path) override { calls.push_back({"NavigateRemote", {path}}); }
    void DeleteRemoteFiles(const Paths& names) override { calls.push_back({"DeleteRemote", names}); }
    void UploadFiles(const Paths& names) override { calls.push_back({"Upload", names}); }
    void DownloadFiles(const Paths& names) override { calls.push_back({"Download", names}); }
    void CreateRemoteDirectory(const std::wstring& name) override { calls.push_back({"CreateRemote", {name}}); }
    std::wstring CurrentLocalDirectory() override { return localDirectory; }
    std::wstring CurrentRemoteDirectory() override { return remoteDirectory; }
    bool DeleteLocalFiles(const Paths& paths) override
    {
        calls.push_back({"DeleteLocal", paths});
        return deleteResult;
    }
    bool CreateLocalDirectory(const std::wstring& path) override
    {
        calls.push_back({"CreateLocal", {path}});
        return createResult;
    }
    // Every path counts as a plain file, and the question is not recorded.
    bool IsFileDirectory(const std::wstring&) override { return false; }
    void SendClientStatusMessage(const std::wstring& key, const std::vector<std::wstring>&) override
    {
        // Only the message key is kept; the values for the text are dropped, so a test cannot
        // check them here.
        calls.push_back({"Status", {key}});
    }
    void SendClientErrorMessage(const std::wstring& key, const std::vector<std::wstring>&) override
    {
        calls.push_back({"Error", {key}});
    }
};

} // namespace rdtest
