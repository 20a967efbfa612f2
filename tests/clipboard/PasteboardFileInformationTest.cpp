/*
 * Exercises the tree of file nodes in both directions. Going out, real files in a scratch folder
 * become nodes and then a flat descriptor list whose indexes lead back to the paths on disk.
 * Coming in, a flat list is checked, rebuilt into trees and created on disk as empty files under
 * temporary names. The tests build their input with small helpers and touch no folder outside
 * their own scratch folder, apart from one link whose target is never opened here.
 */
#include "clipboard/PasteboardFileInformation.h"

#include "clipboard/ClipboardRecords.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace pasteboardfileinformationtest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using Info = dt::PasteboardFileInformation;

void WriteBytes(const fs::path& path, size_t count)
{
    // The stream is a temporary, so it is closed at the end of this statement and the full size is
    // on disk before a test lists the folder.
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

// A descriptor as the test compares it (a folder's size is the file system's, left out).
struct Listed {
    uint32_t type;
    std::wstring path;
    bool root;
    uint64_t size;
    // Compares all four members, which lets a whole listing be checked, order included, with one
    // vector comparison.
    bool operator==(const Listed&) const = default;
};

std::vector<Listed> Listing(const dt::ClipboardFileGroupDescriptor& group)
{
    std::vector<Listed> listed;
    // Type 1 is the file type here and keeps its size; other types get 0, because a folder's size
    // differs between file systems.
    for (const auto& d : group.GetFileDescriptors())
        listed.push_back({d->GetType(), d->GetPath(), d->IsRoot(), d->GetType() == 1 ? d->GetSize() : 0});
    return listed;
}

// The flags are 0 and the times are fixed at 100, 200 and 200, so a test names just what it is
// about. The 200 comes back as the modification time of a created file.
std::shared_ptr<dt::ClipboardFileDescriptor> Descriptor(uint32_t type, const std::wstring& path, bool root,
                                                        uint32_t index, uint64_t size = 0)
{
    return std::make_shared<dt::ClipboardFileDescriptor>(type, uint8_t(0), root, 100, 200, 200, path, index, size);
}

TEST(PasteboardFileInformationTest, CopiedFolderListsVisibleFilesAndFoldersButNoLinks)
{
    rdtest::ScratchFolder scratch;
    const fs::path top = scratch.Path() / "photos";
    fs::create_directories(top / "album");
    WriteBytes(top / "a.jpg", 10);
    WriteBytes(top / ".hidden", 3);
    WriteBytes(top / "album" / "b.tar.gz", 20);
    // The link sits among ordinary entries, so a listing that followed links would show an extra
    // path and fail the comparison below.
    fs::create_symlink("/etc/passwd", top / "link");
    WriteBytes(scratch.Path() / "note.txt", 5);

    const Info::List roots = {Info::FileInformationForPath(top), Info::FileInformationForPath(scratch.Path() / "note.txt")};
    ASSERT_TRUE(roots[0] && roots[1]);
    const auto group = Info::FileGroupDescriptorFromPasteboardInformation(roots);
    // The order matters: a folder comes before its contents, and its subtree ends before the next
    // root begins. Directory iteration has no specified order, so the exact match relies on the
    // listing being put into a fixed one. Paths start at the copied item's own name, not at the
    // scratch folder.
    EXPECT_EQ(Listing(*group), (std::vector<Listed>{{2, L"photos", true, 0},
                                                    {1, L"photos/a.jpg", false, 10},
                                                    {2, L"photos/album", false, 0},
                                                    {1, L"photos/album/b.tar.gz", false, 20},
                                                    {1, L"note.txt", true, 5}}));

    // Every node has its own index, and the files are served from where they lie.
    std::set<uint32_t> indexes;
    for (const auto& d : group->GetFileDescriptors())
        indexes.insert(d->GetIndex());
    EXPECT_EQ(indexes.size(), group->GetFileDescriptors().size());
    // The table maps an index to a path for the whole subtree, so entry 3, two levels down, is
    // found from the root.
    const Info::FileTable table = roots[0]->FlattenFileStructure();
    EXPECT_EQ(table.at(group->GetFileDescriptors()[3]->GetIndex()), top / "album" / "b.tar.gz");
    EXPECT_EQ(roots[0]->FileURLForIndex(group->GetFileDescriptors()[1]->GetIndex()), top / "a.jpg");
    // Entry 4 is note.txt, which belongs to the other root. A root answers an index outside its
    // own tree with an empty path, not with an error.
    EXPECT_TRUE(roots[0]->FileURLForIndex(group->GetFileDescriptors()[4]->GetIndex()).empty());
}

TEST(PasteboardFileInformationTest, TheSameFileCopiedTwiceGetsTwoIndexes)
{
    rdtest::ScratchFolder scratch;
    WriteBytes(scratch.Path() / "a.txt", 1);
    // The index belongs to the node and is not derived from the path, so two nodes for one path
    // stay distinguishable in a file list.
    EXPECT_NE(Info::FileInformationForPath(scratch.Path() / "a.txt")->GetIndex(),
              Info::FileInformationForPath(scratch.Path() / "a.txt")->GetIndex());
}

TEST(PasteboardFileInformationTest, NamesSplitAtTheLastDot)
{
    const struct {
        const char* fileName;
        const char* name;
        const char* extension;
    } cases[] = {{"archive.tar.gz", "archive.tar", "gz"}, {"readme", "readme", ""}, {".profile", ".profile", ""},
                 {"trailing.", "trailing.", ""}};
    for (const auto& c : cases) {
        std::string name, extension;
        // A dot at the very start or very end does not split. For "trailing." this keeps the dot
        // in the name; splitting it into "trailing" and an empty extension would lose the dot when
        // the file name is put together again.
        Info::SplitFileName(c.fileName, name, extension);
        EXPECT_EQ(name, c.name) << c.fileName;
        EXPECT_EQ(extension, c.extension) << c.fileName;
        const Info node(name, extension, {}, 1);
        EXPECT_EQ(node.GetFileName(), c.fileName);
    }
    // The suffix is added after the full name, so the real extension stays visible and the final
    // name is what remains once the suffix is removed.
    EXPECT_EQ(Info("archive.tar", "gz", {}, 1).TemporaryName(), "archive.tar.gz.rddownload");
}

TEST(PasteboardFileInformationTest, ThePartnersListComesBackAsTreesWithoutUnsafeOrOrphanEntries)
{
    using namespace std::string_literals;
    // Paths are rejected for a part that is empty, "." or "..", or for holding a NUL. The s suffix
    // keeps "nul\0name" at its full eight characters; a plain literal would end at the NUL and
    // pass as "nul".
    const dt::ClipboardFileGroupDescriptor group({
        Descriptor(2, L"docs", true, 1),
        Descriptor(1, L"docs/a.txt", false, 2, 10),
        Descriptor(3, L"docs/device", false, 3),   // neither file nor folder
        Descriptor(1, L"other/b.txt", false, 4),   // its folder is not listed
        Descriptor(1, L"..", true, 5),
        Descriptor(1, L"docs/../../escape", false, 6),
        Descriptor(1, L"docs//c", false, 7),
        Descriptor(1, L"."s, true, 8),
        Descriptor(1, L"nul\0name"s, true, 9),
        Descriptor(1, L"docs/a.txt/inside", false, 10), // a file is no folder
        Descriptor(1, L"top.bin", true, 11, 20),
    });
    // Of the eleven descriptors three survive: docs, docs/a.txt inside it, and top.bin. That makes
    // two roots, and both files keep the indexes the partner gave them.
    const Info::List roots = Info::PasteboardInformationWithData(group.ToBuffer());
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->GetFileName(), "docs");
    EXPECT_EQ(roots[0]->GetFileAttributes().type, Info::FileType::Folder);
    ASSERT_EQ(roots[0]->GetContents().size(), 1u);
    const Info& child = *roots[0]->GetContents()[0];
    EXPECT_EQ(child.GetName(), "a");
    EXPECT_EQ(child.GetPathExtension(), "txt");
    EXPECT_EQ(child.GetIndex(), 2u);
    EXPECT_EQ(child.GetFileAttributes().size, 10u);
    EXPECT_EQ(roots[1]->GetFileName(), "top.bin");
    EXPECT_EQ(roots[1]->GetIndex(), 11u);

    // More descriptors than a paste may take: refused before they are read, however well formed.
    dt::ClipboardFileDescriptors many;
    // The <= makes one descriptor more than the limit. Removing one afterwards gives exactly the
    // limit, which is accepted; the equal names are not merged.
    for (uint32_t i = 0; i <= Info::kMostDescriptors; ++i)
        many.push_back(Descriptor(1, L"f", true, i));
    EXPECT_TRUE(Info::PasteboardInformationWithData(dt::ClipboardFileGroupDescriptor(many).ToBuffer()).empty());
    many.pop_back();
    EXPECT_EQ(Info::PasteboardInformationWithData(dt::ClipboardFileGroupDescriptor(many).ToBuffer()).size(),
              size_t(Info::kMostDescriptors));

    // Five descriptors announced, none there.
    rdhelper::ByteArrayTuple garbage = rdhelper::ByteArrayTuple::Allocate(5);
    garbage.data[0] = 5;
    EXPECT_TRUE(Info::PasteboardInformationWithData(garbage).empty());
}

TEST(PasteboardFileInformationTest, CreatedTreeHoldsEmptyFilesUnderTemporaryNamesAndFreeFolderNames)
{
    rdtest::ScratchFolder scratch;
    // The name docs is already taken, so the pasted folder has to move to "docs 2" and its child
    // has to follow it there.
    fs::create_directory(scratch.Path() / "docs");
    const dt::ClipboardFileGroupDescriptor group({Descriptor(2, L"docs", true, 1), Descriptor(1, L"docs/a.txt", false, 2, 10),
                                                  Descriptor(1, L"b.txt", true, 3, 4)});
    Info::List roots = Info::PasteboardInformationFromFileGroupDescriptor(group);
    ASSERT_EQ(roots.size(), 2u);
    Info::List files;
    // The call appends the files it creates to the shared list. Folders are not added, so two
    // roots holding two files and a folder give two entries.
    for (const Info::Ptr& root : roots)
        root->CreateFileStructureAt(scratch.Path(), files);

    EXPECT_EQ(roots[0]->GetFileURL(), scratch.Path() / "docs 2");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->GetFileURL(), scratch.Path() / "docs 2" / "a.txt.rddownload");
    EXPECT_EQ(files[1]->GetFileURL(), scratch.Path() / "b.txt.rddownload");
    EXPECT_EQ(fs::file_size(files[0]->GetFileURL()), 0u);
    // The partner's modification time (200 seconds after 1970) is kept.
    struct stat status {};
    ASSERT_EQ(::stat(files[0]->GetFileURL().c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 200);
}

TEST(PasteboardFileInformationTest, AFileIsNeverCreatedThroughWhatHoldsItsNameAlready)
{
    rdtest::ScratchFolder scratch;
    const fs::path target = scratch.Path() / "target";
    WriteBytes(target, 7);
    // Opening this name for writing in the ordinary way would follow the link and could empty the
    // target.
    fs::create_symlink(target, scratch.Path() / "a.txt.rddownload");
    const dt::ClipboardFileGroupDescriptor group({Descriptor(1, L"a.txt", true, 1, 10)});
    Info::List roots = Info::PasteboardInformationFromFileGroupDescriptor(group);
    ASSERT_EQ(roots.size(), 1u);
    Info::List files;
    roots[0]->CreateFileStructureAt(scratch.Path(), files);
    // A refused file is left out of the list and its node has no location, so a caller can tell
    // that there is nothing to download into. The target's 7 bytes show that it was not truncated.
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(roots[0]->GetFileURL().empty());
    EXPECT_EQ(fs::file_size(target), 7u);
}

} // namespace
} // namespace pasteboardfileinformationtest
