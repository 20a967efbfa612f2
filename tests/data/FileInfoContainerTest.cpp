/*
 * Drives a file item through three situations: with a live controller, with an empty reference to
 * one, and with no file at all. The item is built from a file snapshot and a weakly held
 * controller, and it takes names and sizes from the snapshot while progress, owner name, options
 * and actions go through the controller. A fake controller answers from plain fields and logs what
 * reaches it, so a test can check both the answers and the calls that were held back.
 */
#include "data/FileInfoContainer.h"

#include "data/FileInfoWrapper.h"
#include "data/IFileShareController.h"
#include "gui/shell/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fileinfocontainertest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = dt::FileSharing;
using fs::FileInfoContainer;
using fs::FileInfoOptions;
using fs::FileInfoWrapper;
using fs::FSFileState;

// Answers from its fields and writes down the actions it is asked for.
class FakeController : public fs::IFileShareController {
public:
    // Both getters hand this out as it stands, so null plays the part of a file the controller no
    // longer has.
    std::shared_ptr<fs::FSFileInfo> current;
    int32_t progress = 0;
    std::vector<std::string> actions;

    std::vector<std::shared_ptr<fs::FSFileInfo>> GetFileInfos() override { return {current}; }
    std::shared_ptr<fs::FSFileInfo> GetFileInfo(uint32_t id) override
    {
        // Lookups are logged as well, so an empty action list also shows that nothing was looked
        // up by identifier.
        actions.push_back("info " + std::to_string(id));
        return current;
    }
    int32_t GetProgress(uint32_t) override { return progress; }
    std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier& participant) override
    {
        return L"name of " + std::to_wstring(participant.GetHigh());
    }
    FileInfoOptions GetFileOptions(uint32_t id) override { return {id, FileInfoOptions::CanDownload}; }
    void StopSharing(uint32_t id) override { actions.push_back("stop " + std::to_string(id)); }
    void DoStartDownload(uint32_t id, const std::filesystem::path& folder, bool overwrite) override
    {
        actions.push_back("download " + std::to_string(id) + " " + folder.string() + (overwrite ? " over" : ""));
    }
    void CancelDownload(uint32_t id) override { actions.push_back("cancel " + std::to_string(id)); }
};

// The 5 is the identifier inside the transceiver's record; the wrapper draws its own for GetID,
// which is why the tests build their expected strings from file->GetID().
std::shared_ptr<FileInfoWrapper> File(FSFileState state)
{
    dt::LegacyFileInfo info(5, "report.txt", "", 2048, 0, {}, {});
    info.SetOwner(rdhelper::ParticipantIdentifier{0x51000001, 4});
    auto file = std::make_shared<FileInfoWrapper>(info);
    file->SetState(int32_t(state));
    file->SetDirectory("/home/u/Downloads");
    return file;
}

TEST(FileInfoContainer, WithItsControllerItAsksTheControllerAndPassesActionsOn)
{
    const auto controller = std::make_shared<FakeController>();
    const auto file = File(FSFileState::Downloading);
    FileInfoContainer item(file, controller);
    controller->progress = 42;
    EXPECT_EQ(item.GetOwnerName(), L"name of 4");
    EXPECT_EQ(item.GetProgress(), 42);
    EXPECT_EQ(item.GetOptions()->options, FileInfoOptions::CanDownload);
    EXPECT_EQ(item.GetOptions()->fileID, file->GetID());

    item.StopSharing();
    item.StartDownload("/tmp/in", true);
    item.CancelDownload();
    const std::string id = std::to_string(file->GetID());
    // Compared before the reloads below, since a lookup through GetFileInfo would add an "info"
    // entry to the list.
    EXPECT_EQ(controller->actions,
              (std::vector<std::string>{"stop " + id, "download " + id + " /tmp/in over", "cancel " + id}));

    // Reloading takes the controller's new snapshot, and an empty one leaves nothing.
    controller->current = std::make_shared<FileInfoWrapper>(std::shared_ptr<const FileInfoWrapper>(File(FSFileState::Downloaded)));
    item.Reload();
    // The fake still reports 42, so the 100 follows from the Downloaded state of the new snapshot.
    EXPECT_EQ(item.GetProgress(), 100);
    controller->current = nullptr;
    item.Reload();
    EXPECT_EQ(item.GetID(), 0u);
    EXPECT_EQ(item.GetFileName(), L"");
}

TEST(FileInfoContainer, WithoutItsControllerItAnswersFromItsSnapshotAndDoesNothing)
{
    auto controller = std::make_shared<FakeController>();
    const auto file = File(FSFileState::Downloaded);
    FileInfoContainer item(file, controller);
    // This second reference keeps the fake alive past the reset, so its log can be read at the
    // end; only `orphan` has no controller.
    const auto left = controller;
    controller.reset();
    FileInfoContainer orphan(File(FSFileState::Downloading), std::weak_ptr<fs::IFileShareController>());

    EXPECT_EQ(item.GetID(), file->GetID());
    EXPECT_EQ(item.GetFileName(), L"report.txt");
    EXPECT_EQ(item.GetFileSize(), 2048u);
    EXPECT_EQ(item.GetLocalPath(), "/home/u/Downloads/report.txt");
    EXPECT_EQ(orphan.GetOwnerName(), GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME"));
    EXPECT_EQ(orphan.GetProgress(), 0);
    EXPECT_EQ(orphan.GetOptions()->options, 0u);
    orphan.StopSharing();
    orphan.StartDownload("/tmp", false);
    orphan.CancelDownload();
    orphan.Reload();
    // A missing controller leaves the old snapshot in place, whereas a controller that answers
    // null, as in the test above, empties the item.
    EXPECT_NE(orphan.GetID(), 0u) << "nothing to reload from";
    EXPECT_TRUE(left->actions.empty());
    (void)left;
}

TEST(FileInfoContainer, WithoutAFileEveryAnswerIsNeutral)
{
    const auto controller = std::make_shared<FakeController>();
    FileInfoContainer item(nullptr, controller);
    EXPECT_EQ(item.GetID(), 0u);
    EXPECT_EQ(item.GetFileName(), L"");
    EXPECT_EQ(item.GetFileSize(), 0u);
    EXPECT_EQ(item.GetState(), 0);
    EXPECT_EQ(item.GetDirectory(), "");
    EXPECT_EQ(item.GetLocalPath(), "");
    EXPECT_FALSE(item.IsDirectory());
    EXPECT_EQ(item.GetProgress(), 0);
    EXPECT_EQ(item.GetOwnerName(), GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME"));
    // The result is dereferenced unchecked, so an options object has to come back even when there
    // is no file to describe.
    const auto options = item.GetOptions();
    EXPECT_EQ(options->fileID, 0u);
    EXPECT_EQ(options->options, 0u);
    item.StopSharing();
    item.Reload();
    // The controller is alive here, so the empty log shows that the item itself holds calls back
    // when it has no file.
    EXPECT_TRUE(controller->actions.empty());
}

} // namespace
} // namespace fileinfocontainertest
