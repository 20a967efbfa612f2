// The mediator forwards the window's messages to a live client as UTF-8 paths and does nothing
// once the client is gone; it deletes local paths itself and logs what it deleted.
#include "ui/files/FileTransferClientMediator.h"

#include "support/ScratchFolder.h"
#include "ui/files/CFileTransferWindowClientInterface.h"
#include "ui/kit/RDFoundation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace filetransferclientmediatortest {
namespace {

class RecordingClient : public rdgui::IFileTransferClientWindowOperations {
public:
    std::vector<std::string> calls;
    std::vector<std::wstring> log;

    void CloseWindow() override { calls.push_back("CloseWindow"); }
    void NavigateToRemotePath(const std::string& path) override { calls.push_back("NavigateRemote " + path); }
    void DeleteRemoteFiles(const std::string& folder, const Names& names) override
    {
        calls.push_back("DeleteRemote " + folder + " " + Join(names));
    }
    void CreateRemoteDirectory(const std::string& name) override { calls.push_back("CreateRemote " + name); }
    void DownloadFiles(const Names& names) override { calls.push_back("Download " + Join(names)); }
    void UploadFiles(const Names& names) override { calls.push_back("Upload " + Join(names)); }
    void NavigateToLocalPath(const std::string& path) override { calls.push_back("NavigateLocal [" + path + "]"); }
    void WriteToLog(const std::wstring& text) override { log.push_back(text); }
    std::string GetCurrentLocalDirectory() override { return "/home/demo"; }
    std::string GetCurrentRemoteDirectory() override { return "C:/Temp"; }

private:
    static std::string Join(const Names& names)
    {
        std::string joined;
        for (const auto& name : names)
            joined += (joined.empty() ? "" : ",") + name.string();
        return joined;
    }
};

TEST(FileTransferClientMediatorTest, MessagesReachALiveClientAsUtf8Paths)
{
    auto client = std::make_shared<RecordingClient>();
    rdgui::FileTransferClientMediator mediator(client);
    mediator.NavigateToLocalPath(L"");
    mediator.NavigateToRemotePath(L"C:/Temp/Ünïcode");
    mediator.DeleteRemoteFiles({L"a.txt", L"b"});
    mediator.UploadFiles({L"x", L"ÿ.bin"});
    mediator.DownloadFiles({L"dir/"});
    mediator.CreateRemoteDirectory(L"new");
    mediator.Close();
    EXPECT_EQ(client->calls, (std::vector<std::string>{"NavigateLocal []", "NavigateRemote C:/Temp/\xc3\x9cn\xc3\xaf" "code",
                                                        "DeleteRemote C:/Temp a.txt,b", "Upload x,\xc3\xbf.bin",
                                                        "Download dir/", "CreateRemote new", "CloseWindow"}));
    EXPECT_EQ(mediator.CurrentRemoteDirectory(), L"C:/Temp");

    client.reset();
    mediator.UploadFiles({L"x"});
    EXPECT_EQ(mediator.CurrentRemoteDirectory(), L"");
    EXPECT_EQ(mediator.CurrentLocalDirectory(), L"");
}

TEST(FileTransferClientMediatorTest, DeletingLocalPathsLogsEachInOrderOrOneErrorLine)
{
    rdtest::ScratchFolder scratch;
    const auto folder = scratch.Path() / "folder";
    const auto file = scratch.Path() / "file.txt";
    std::filesystem::create_directories(folder / "inner");
    std::ofstream(folder / "inner" / "deep.txt") << "x";
    std::ofstream(file) << "y";
    auto client = std::make_shared<RecordingClient>();
    rdgui::FileTransferClientMediator mediator(client);

    EXPECT_TRUE(mediator.DeleteLocalFiles({folder.wstring(), file.wstring()}));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto formatted = [](const wchar_t* key, const std::wstring& path) {
        return rdgui::FileTransferClientMediator::FormatText(key, {path});
    };
    EXPECT_EQ(client->log, (std::vector<std::wstring>{formatted(L"IDS_FT_LOG_DELETE_LOCAL_FOLDER", folder.wstring()),
                                                       formatted(L"IDS_FT_LOG_DELETE_LOCAL_FILE", file.wstring())}));
    EXPECT_NE(client->log[0].find(folder.wstring()), std::wstring::npos);

    client->log.clear();
    EXPECT_FALSE(mediator.DeleteLocalFiles({(scratch.Path() / "missing").wstring()}));
    EXPECT_EQ(client->log, (std::vector<std::wstring>{formatted(L"IDS_FT_LOG_DELETE_ERROR", L"")}));
}

TEST(FileTransferClientMediatorTest, MakingALocalFolderSucceedsWhenItExistsAndFailsOverAFile)
{
    rdtest::ScratchFolder scratch;
    rdgui::FileTransferClientMediator mediator(std::weak_ptr<rdgui::IFileTransferClientWindowOperations>{});
    const auto nested = scratch.Path() / "a" / "b";
    EXPECT_TRUE(mediator.CreateLocalDirectory(nested.wstring()));
    EXPECT_TRUE(mediator.IsFileDirectory(nested.wstring()));
    EXPECT_TRUE(mediator.CreateLocalDirectory(nested.wstring()));
    std::ofstream(scratch.Path() / "plain") << "z";
    EXPECT_FALSE(mediator.CreateLocalDirectory((scratch.Path() / "plain" / "sub").wstring()));
    EXPECT_FALSE(mediator.IsFileDirectory((scratch.Path() / "plain").wstring()));
    EXPECT_FALSE(mediator.IsFileDirectory((scratch.Path() / "missing").wstring()));
}

} // namespace
} // namespace filetransferclientmediatortest
