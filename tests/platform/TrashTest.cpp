#include "platform/Trash.h"

#include "platform/Paths.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace trashtest {
namespace {

namespace fs = std::filesystem;
using rdplatform::Trash;

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TrashTest : public testing::Test {
protected:
    TrashTest() : m_saved(rdplatform::EnvironmentValue("XDG_DATA_HOME"))
    {
        rdplatform::SetEnvironmentValue("XDG_DATA_HOME", (m_scratch.Path() / "data").string());
    }
    ~TrashTest() override
    {
        rdplatform::SetEnvironmentValue("XDG_DATA_HOME",
                                        m_saved.empty() ? std::nullopt : std::optional<std::string>(m_saved));
    }
    fs::path Trashed(const std::string& name) const { return m_scratch.Path() / "data/Trash/files" / name; }
    std::string Note(const std::string& name) const
    {
        return Read(m_scratch.Path() / "data/Trash/info" / (name + ".trashinfo"));
    }

    rdtest::ScratchFolder m_scratch;
    std::string m_saved;
};

TEST_F(TrashTest, ItemsGoToFilesWithANoteOfWhereTheyWere)
{
    const fs::path folder = m_scratch.Path() / "a b";
    fs::create_directories(folder / "inner");
    std::ofstream(folder / "x%.txt") << "one";
    std::ofstream(folder / "inner" / "y") << "two";

    ASSERT_TRUE(Trash::MoveToTrash(folder / "x%.txt"));
    EXPECT_FALSE(fs::exists(folder / "x%.txt"));
    EXPECT_EQ(Read(Trashed("x%.txt")), "one");
    const std::string note = Note("x%.txt");
    EXPECT_EQ(note.rfind("[Trash Info]\nPath=" + Trash::EscapedPath((folder / "x%.txt").string()) + "\nDeletionDate=", 0), 0U)
        << note;
    EXPECT_EQ(Trash::EscapedPath("/a b/x%.txt"), "/a%20b/x%25.txt");
    // "YYYY-MM-DDThh:mm:ss" and the line end.
    EXPECT_EQ(note.size() - note.find("DeletionDate=") - 13, 20U);

    // A second item of the name takes the next free one; a folder goes whole.
    std::ofstream(folder / "x%.txt") << "again";
    ASSERT_TRUE(Trash::MoveToTrash(folder / "x%.txt"));
    EXPECT_EQ(Read(Trashed("x%.txt.2")), "again");
    ASSERT_TRUE(Trash::MoveToTrash(folder / "inner"));
    EXPECT_EQ(Read(Trashed("inner") / "y"), "two");
    EXPECT_FALSE(Trash::MoveToTrash(folder / "missing"));
    EXPECT_FALSE(fs::exists(m_scratch.Path() / "data/Trash/info/missing.trashinfo"));
}

} // namespace
} // namespace trashtest
