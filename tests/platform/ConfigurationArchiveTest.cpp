#include "platform/ConfigurationArchive.h"
#include "support/ScratchFolder.h"
#include "support/ZipArchiveMaker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using rdtest::ZipMember;
namespace fs = std::filesystem;

rdplatform::ArchiveLimits Limits()
{
    return {{{"Rondelmark.json", 64}, {"disclaimer.txt", 64}, {"logo.png", 64}, {"Rondelmark.sig", 8}}, 4096};
}

// The names read, or "refused" when the archive is rejected. A name ending in "#" becomes that of
// the member before it once packed (the packer itself refuses a second copy of a name).
std::string Read(const std::vector<ZipMember>& members)
{
    std::string archive = rdtest::MakeZipArchive(members);
    for (size_t i = 1; i < members.size(); ++i) {
        if (members[i].name.back() != '#')
            continue;
        const std::string& earlier = members[i - 1].name;
        for (size_t at = archive.find(members[i].name); at != std::string::npos; at = archive.find(members[i].name))
            archive.replace(at, earlier.size(), earlier);
    }
    std::vector<rdplatform::ArchiveEntry> entries;
    std::string reason;
    if (!rdplatform::ReadConfigurationArchive(archive, Limits(), entries, reason))
        return "refused";
    std::string names;
    for (const auto& entry : entries)
        names += entry.name + "=" + entry.bytes + ";";
    return names;
}

TEST(ConfigurationArchiveTest, TakesOnlyTheKnownPlainFilesWithinTheirBounds)
{
    const ZipMember json{"Rondelmark.json", "{}"};
    EXPECT_EQ(Read({json, {"logo.png", "png"}}), "Rondelmark.json={};logo.png=png;");
    EXPECT_EQ(Read({}), "");
    EXPECT_EQ(Read({json, {"extra.txt", "x"}}), "refused");
    EXPECT_EQ(Read({json, {"../logo.png", "x"}}), "refused");
    EXPECT_EQ(Read({json, {"/logo.png", "x"}}), "refused");
    EXPECT_EQ(Read({json, {"sub/logo.png", "x"}}), "refused");
    EXPECT_EQ(Read({{"Rondelmark.JSON", "{}"}}), "refused");
    EXPECT_EQ(Read({json, {"logo.png", "/etc/passwd", ZipMember::Kind::Link}}), "refused");
    EXPECT_EQ(Read({json, {"logo.png", "", ZipMember::Kind::Folder}}), "refused");
    EXPECT_EQ(Read({json, {"Rondelmark.jso#", "{}"}}), "refused");
    EXPECT_EQ(Read({{"logo.png", std::string(64, 'a')}}), "logo.png=" + std::string(64, 'a') + ";");
    EXPECT_EQ(Read({{"logo.png", std::string(65, 'a')}}), "refused");
    EXPECT_EQ(Read({{"Rondelmark.sig", std::string(9, 's')}}), "refused");
}

TEST(ConfigurationArchiveTest, RefusesWhatIsNoArchiveOrTooLarge)
{
    std::vector<rdplatform::ArchiveEntry> entries;
    std::string reason;
    EXPECT_FALSE(rdplatform::ReadConfigurationArchive("not a zip", Limits(), entries, reason));
    EXPECT_FALSE(reason.empty());
    auto limits = Limits();
    const std::string archive = rdtest::MakeZipArchive({{"Rondelmark.json", "{}"}});
    limits.maxArchiveBytes = archive.size() - 1;
    EXPECT_FALSE(rdplatform::ReadConfigurationArchive(archive, limits, entries, reason));
    // A damaged member fails its checksum.
    std::string damaged = rdtest::MakeZipArchive({{"Rondelmark.json", std::string(40, 'j')}});
    damaged[damaged.find("Rondelmark.json") + 16] ^= 0x55;
    EXPECT_FALSE(rdplatform::ReadConfigurationArchive(damaged, Limits(), entries, reason));
}

TEST(ConfigurationArchiveTest, UnpacksIntoANewPrivateFolderOrLeavesNothing)
{
    rdtest::ScratchFolder scratch;
    const fs::path good = scratch.Path() / "good.zip";
    const fs::path bad = scratch.Path() / "bad.zip";
    std::ofstream(good, std::ios::binary) << rdtest::MakeZipArchive({{"Rondelmark.json", "{}"}, {"logo.png", "png"}});
    std::ofstream(bad, std::ios::binary) << rdtest::MakeZipArchive({{"Rondelmark.json", "{}"}, {"x", "y"}});

    fs::path folder = "untouched";
    std::vector<std::string> names{"untouched"};
    std::string reason;
    EXPECT_FALSE(rdplatform::UnpackConfigurationArchive(bad, scratch.Path() / "unpack-XXXXXX", Limits(), folder, names, reason));
    EXPECT_EQ(folder, "untouched");
    EXPECT_EQ(names, std::vector<std::string>{"untouched"});
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 2);

    ASSERT_TRUE(rdplatform::UnpackConfigurationArchive(good, scratch.Path() / "unpack-XXXXXX", Limits(), folder, names, reason))
        << reason;
    EXPECT_EQ(folder.parent_path(), scratch.Path());
    EXPECT_EQ(names, (std::vector<std::string>{"Rondelmark.json", "logo.png"}));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "logo.png").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(folder / "logo.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "png");
}

} // namespace
