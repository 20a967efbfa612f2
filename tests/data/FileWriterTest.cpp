/*
 * Runs the Linux file writer on real files in a scratch folder and checks the returned flags, the
 * events that arrived and what lies on disk. The fixture makes a target folder, then a writer
 * bound to an Owner and to OnEvent, which turns an event into a short string and a byte count. A
 * test drives Open, Write, Close, Finish or one of the aborting calls, then compares both lists
 * with the expected order. Names that lead out of the target, links and files already present have
 * tests of their own.
 */
#include "data/FileWriterLinux.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace filewritertest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using dt::LegacyFileInfo;

// The owner the events reach; each event is kept as "type path".
struct Owner {
    std::vector<std::string> events;
    std::vector<uint32_t> bytes;
};

void OnEvent(const std::shared_ptr<void>& owner, const dt::FileWriterEvent& event)
{
    // An event may come with a null owner and is then ignored; the cast below would otherwise give
    // a null pointer to write through.
    if (!owner)
        return;
    auto* self = static_cast<Owner*>(owner.get());
    EXPECT_EQ(event.receptionId, 42);
    std::ostringstream line;
    line << event.type;
    // Only the last path element is kept, so the expected strings do not depend on where the
    // scratch folder lies.
    if (!event.path.empty())
        line << ' ' << fs::path(event.path).filename().string();
    self->events.push_back(line.str());
    self->bytes.push_back(event.bytes);
}

LegacyFileInfo Entry(const std::string& name, bool folder = false)
{
    // The announced size is 0 whatever a test writes later, so the five bytes accepted in the
    // first test show that a write is not held to this size.
    return LegacyFileInfo(1, name, "", 0, folder ? LegacyFileInfo::kDirectoryAttribute : 0, {}, {});
}

std::string Content(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened also reads as an empty string, so a comparison with "" does not
    // prove that the file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileWriter : public ::testing::Test {
protected:
    FileWriter()
    {
        fs::create_directory(m_root.Path() / "target");
        writer = std::make_unique<dt::CFileWriterLinux>(dt::IFileWriter::OwnerAndCallback{owner, &OnEvent}, 42,
                                                        Target().wstring());
    }
    fs::path Target() const { return m_root.Path() / "target"; }
    // Everything below the scratch folder but the target folder's own content.
    std::vector<std::string> Outside() const
    {
        std::vector<std::string> found;
        // The slash in the prefix keeps a sibling such as target2 from passing as content of
        // target. The iterator does not follow directory links by default, so a link back to the
        // scratch folder cannot make it loop.
        for (const auto& entry : fs::recursive_directory_iterator(m_root.Path()))
            if (entry.path() != Target() && !entry.path().string().starts_with(Target().string() + "/"))
                found.push_back(entry.path().string());
        return found;
    }

    rdtest::ScratchFolder m_root;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    // Declared last and so destroyed first, while the owner and the scratch folder still exist.
    std::unique_ptr<dt::CFileWriterLinux> writer;
};

TEST_F(FileWriter, WritesAFileAndReportsEachStep)
{
    ASSERT_TRUE(writer->Open(Entry("a.txt")));
    const std::string data = "hello";
    EXPECT_TRUE(writer->Write(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size())));
    EXPECT_TRUE(writer->Write(nullptr, 0));
    EXPECT_TRUE(writer->Close(true));
    EXPECT_FALSE(writer->Close(true)) << "nothing open any more";
    EXPECT_FALSE(writer->Write(reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_TRUE(writer->Finish());
    // The refused Close and Write leave nothing between the 6 and the 5, while the write of zero
    // bytes still gives its own 2.
    EXPECT_EQ(owner->events, (std::vector<std::string>{"1", "2", "2", "6 a.txt", "5 target"}));
    // A write event carries the bytes of that one write, not a running total: the second one has
    // 0, not 5.
    EXPECT_EQ(owner->bytes, (std::vector<uint32_t>{0, 5, 0, 0, 0}));
    EXPECT_EQ(Content(Target() / "a.txt"), "hello");
}

TEST_F(FileWriter, AbortClosesThenRemovesTheFile)
{
    ASSERT_TRUE(writer->Open(Entry("a.txt")));
    ASSERT_TRUE(writer->Open(Entry("b.txt"))) << "the open closes the file before";
    EXPECT_TRUE(writer->AbortFile());
    EXPECT_EQ(owner->events, (std::vector<std::string>{"1", "6 a.txt", "1", "6 b.txt", "3 b.txt"}));
    EXPECT_TRUE(fs::exists(Target() / "a.txt"));
    EXPECT_FALSE(fs::exists(Target() / "b.txt"));
    EXPECT_FALSE(writer->AbortFile()) << "nothing open: nothing deleted";
    EXPECT_TRUE(writer->Discard());

    // A file that has gone by the time it is discarded: the discard says so.
    ASSERT_TRUE(writer->Open(Entry("d.txt")));
    fs::remove(Target() / "d.txt");
    EXPECT_FALSE(writer->Discard());
    EXPECT_FALSE(writer->DeleteFile());

    ASSERT_TRUE(writer->Open(Entry("c.txt")));
    EXPECT_TRUE(writer->AbortTransfer());
    EXPECT_EQ(owner->events.back(), "4 c.txt");
    EXPECT_FALSE(fs::exists(Target() / "c.txt"));
}

// A cancel can reach the writer between two files, just before the reception's thread opens the
// next one: that open must not leave a file behind.
TEST_F(FileWriter, NoFileIsCreatedOnceTheTransferWasAborted)
{
    // The result tells only whether a file was open. The abort holds all the same, as the refused
    // open below shows.
    EXPECT_FALSE(writer->AbortTransfer()) << "nothing was open";
    EXPECT_FALSE(writer->Open(Entry("late.bin")));
    EXPECT_FALSE(writer->Write(reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_TRUE(fs::is_empty(Target()));
    EXPECT_TRUE(owner->events.empty()) << "a refused late open is no failure to report";
}

TEST_F(FileWriter, AFolderEntryIsCreatedAndHoldsTheEntriesNamedBelowIt)
{
    ASSERT_TRUE(writer->Open(Entry("docs", true)));
    EXPECT_FALSE(writer->Close(true)) << "a folder leaves no file open";
    EXPECT_TRUE(fs::is_directory(Target() / "docs"));
    ASSERT_TRUE(writer->Open(Entry("docs/a.txt")));
    EXPECT_TRUE(writer->Close(true));
    EXPECT_TRUE(fs::exists(Target() / "docs" / "a.txt"));
    // Below a folder this reception did not create, nothing is written.
    fs::create_directory(Target() / "old");
    EXPECT_FALSE(writer->Open(Entry("old/a.txt")));
    EXPECT_FALSE(fs::exists(Target() / "old" / "a.txt"));
}

TEST_F(FileWriter, AnExistingFileIsReplacedOnlyOnceConfirmed)
{
    std::ofstream(Target() / "a.txt") << "previous content";
    EXPECT_FALSE(writer->Open(Entry("a.txt")));
    EXPECT_EQ(owner->events, (std::vector<std::string>{"7 a.txt"}));
    EXPECT_EQ(Content(Target() / "a.txt"), "previous content");

    writer->ConfirmOverwrite(true);
    ASSERT_TRUE(writer->Open(Entry("a.txt")));
    EXPECT_TRUE(writer->Close(true));
    EXPECT_EQ(Content(Target() / "a.txt"), "") << "emptied";

    // Not even then through a link.
    fs::create_symlink(m_root.Path() / "victim", Target() / "link");
    // The link was made before its target existed; the content is written under the file's own
    // name, so that the check below has something to lose.
    std::ofstream(m_root.Path() / "victim") << "keep";
    EXPECT_FALSE(writer->Open(Entry("link")));
    EXPECT_EQ(Content(m_root.Path() / "victim"), "keep");
}

TEST_F(FileWriter, PartnerNamesThatLeaveTheFolderAreRefused)
{
    fs::create_symlink(m_root.Path(), Target() / "up");
    // Created through the writer, so the names below sub/ are refused for what follows the slash
    // and not because the folder is unknown.
    ASSERT_TRUE(writer->Open(Entry("sub", true)));
    const std::string names[] = {
        "", ".", "..", "../escape", "/tmp/escape", std::string("a\0b", 3), "sub/../../escape", "sub//x", "sub/",
        "./x", "up/escape", "nested/x", "sub/./x",
    };
    for (const std::string& name : names) {
        owner->events.clear();
        EXPECT_FALSE(writer->Open(Entry(name))) << name;
        EXPECT_EQ(owner->events.size(), 1u) << name;
        // EXPECT does not end the test, so the emptiness check has to guard the access to the
        // first event.
        EXPECT_TRUE(!owner->events.empty() && owner->events[0].starts_with("7")) << name;
        EXPECT_FALSE(writer->Open(Entry(name, true))) << name << " as a folder";
    }
    EXPECT_TRUE(Outside().empty());
    EXPECT_FALSE(fs::exists(m_root.Path() / "escape"));
    EXPECT_FALSE(fs::exists("/tmp/escape"));
    // A directory iterator equal to the default one is at its end, which means that sub is still
    // empty.
    EXPECT_EQ(fs::directory_iterator(Target() / "sub"), fs::directory_iterator());
}

TEST_F(FileWriter, EventsOfAGoneOwnerAreDropped)
{
    owner.reset();
    EXPECT_TRUE(writer->Open(Entry("a.txt")));
    EXPECT_TRUE(writer->Finish());
}

} // namespace
} // namespace filewritertest
