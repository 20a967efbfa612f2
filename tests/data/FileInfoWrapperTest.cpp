/*
 * Checks the wrapper that gives a transceiver's file record a local identity, a state and a
 * download folder. A wrapper made from a record draws a new identifier, while one made from
 * another wrapper is a snapshot that keeps it. The local path is worked out from folder and name
 * on request, and it comes back empty when the name would not be a plain entry in that folder.
 */
#include "data/FileInfoWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fileinfowrappertest {
namespace {

namespace dt = rddatatransceiver;
using dt::FileSharing::FileInfoWrapper;
using dt::FileSharing::FSFileState;
using dt::LegacyFileInfo;

// Each record has the same identifier 41, so differing GetID values must come from the wrapper.
// The sender's folder is filled in to show that it never turns up in a local path.
LegacyFileInfo Named(const std::string& name, uint8_t attributes = 0)
{
    LegacyFileInfo info(41, name, "/partner/folder", 4096, attributes, {}, {});
    info.SetOwner(rdhelper::ParticipantIdentifier{0x51000001, 3});
    return info;
}

TEST(FileInfoWrapper, EachFileGetsItsOwnIdentifierAndASnapshotKeepsIt)
{
    const auto first = std::make_shared<FileInfoWrapper>(Named("a.txt"));
    const FileInfoWrapper second(Named("a.txt"));
    EXPECT_NE(first->GetID(), 0u);
    EXPECT_NE(first->GetID(), second.GetID());
    EXPECT_EQ(first->GetState(), int32_t(FSFileState::Available));
    EXPECT_EQ(first->GetDirectory(), "");

    first->SetState(int32_t(FSFileState::Downloaded));
    first->SetDirectory("/home/u/Downloads");
    // The pointer to const picks the snapshot constructor; passing a record instead would draw a
    // new identifier.
    const FileInfoWrapper snapshot{std::shared_ptr<const FileInfoWrapper>(first)};
    EXPECT_EQ(snapshot.GetID(), first->GetID());
    EXPECT_EQ(snapshot.GetState(), int32_t(FSFileState::Downloaded));
    EXPECT_EQ(snapshot.GetLocalPath(), "/home/u/Downloads/a.txt");
    EXPECT_EQ(snapshot.GetTransceiverFileID(), 41u);
    EXPECT_EQ(snapshot.GetFileName(), L"a.txt");
    EXPECT_EQ(snapshot.GetFileSize(), 4096u);
    EXPECT_EQ(snapshot.GetOwner(), (rdhelper::ParticipantIdentifier{0x51000001, 3}));
    EXPECT_FALSE(snapshot.IsDirectory());
    EXPECT_TRUE(FileInfoWrapper(Named("d", LegacyFileInfo::kDirectoryAttribute)).IsDirectory());

    // A new description of the file leaves identity, state and folder alone.
    first->SetLegacyFileInfo(Named("b.txt"));
    // The path follows the new name at once, in the folder set earlier.
    EXPECT_EQ(first->GetLocalPath(), "/home/u/Downloads/b.txt");
    EXPECT_EQ(first->GetState(), int32_t(FSFileState::Downloaded));
}

TEST(FileInfoWrapper, TheLocalPathIsTheNameInsideTheFolderOrNothing)
{
    struct Case {
        std::string directory;
        std::string name;
        std::string expected;
    };
    // With no folder the name stands alone, and a folder's trailing slash is not doubled. The
    // explicit length 4 keeps the zero byte inside the name, where a bare literal would end before
    // it.
    const Case cases[] = {
        {"", "a.txt", "a.txt"},
        {"/d", "a.txt", "/d/a.txt"},
        {"/d/", "a.txt", "/d/a.txt"},
        {"/d", "r\xc3\xa9sum\xc3\xa9", "/d/r\xc3\xa9sum\xc3\xa9"},
        // Names a partner could not have given us, should a record carry one all the same.
        {"/d", "../x", ""},
        {"/d", "..", ""},
        {"/d", "/etc/passwd", ""},
        {"/d", "a/b", ""},
        {"/d", std::string("con\0", 4), ""},
        {"/d", "", ""},
    };
    for (const Case& c : cases) {
        FileInfoWrapper file(Named(c.name));
        file.SetDirectory(c.directory);
        EXPECT_EQ(file.GetLocalPath(), c.expected) << c.directory << " + " << c.name;
    }
}

} // namespace
} // namespace fileinfowrappertest
