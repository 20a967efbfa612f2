/*
 * Checks where configurations are looked for and where their ids come from. An id becomes a path
 * segment and a part of a URL, so its allowed spelling is tested first, then the folders and
 * addresses built from it. The other tests read ids and session codes from the names of marker
 * files, from an extended attribute and from the name of the image. The fixture lays out an
 * installation in a scratch folder and describes it in an ApplicationBundle, which the tests
 * change between queries.
 */
#include "gui/customizable/CustomConfigurationPaths.h"

#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>

using namespace rdcustomizable;

namespace {

std::wstring PathsTestWide(const std::filesystem::path& path)
{
    return rdhelper::Utf8ToWString(path.string());
}

class CustomConfigurationPathsTest : public testing::Test {
protected:
    CustomConfigurationPathsTest()
    {
        std::filesystem::create_directories(Root() / "install" / "Library");
        bundle.installationFolder = PathsTestWide(Root() / "install");
        bundle.libraryFolder = PathsTestWide(Root() / "install" / "Library");
        // This folder is named but not created, so a test can see that asking for the paths makes
        // it.
        bundle.applicationSupportFolder = PathsTestWide(Root() / "data");
    }
    const std::filesystem::path& Root() const { return scratch.Path(); }
    // A marker carries its value in its file name, after a prefix such as idc or ids; the content
    // plays no part.
    void Marker(const std::string& name) { std::ofstream(Root() / "install" / "Library" / name) << "ignored"; }
    // False where the file system takes no user attributes.
    bool SetAttribute(const std::string& value)
    {
        // The attribute belongs to the installation folder itself, while the markers lie in its
        // Library folder. Flags of 0 create the attribute or replace its value, so a test may call
        // this repeatedly.
        return setxattr((Root() / "install").c_str(), kConfigurationIdAttribute, value.data(), value.size(), 0) == 0;
    }

    rdtest::ScratchFolder scratch;
    ApplicationBundle bundle;
};

TEST_F(CustomConfigurationPathsTest, IdsMustBeOneSafePathSegment)
{
    // Dots are fine unless the id is exactly "." or "..": "..." and "x..y" are ordinary file
    // names.
    for (const std::wstring id : {L"acme", L"A.b_c-9", L"...", L"x..y", L".hidden"})
        EXPECT_TRUE(IsValidConfigurationId(id)) << id;
    // Both kinds of slash, blanks, percent signs and letters outside ASCII are refused. "a\n"
    // shows that the check covers the text to its very end, a last line break included.
    for (const std::wstring id : {L"", L".", L"..", L"a/b", L"../x", L"a b", L"a%2f", L"caf\u00e9", L"a\\b", L"a\n"})
        EXPECT_FALSE(IsValidConfigurationId(id)) << id;
    EXPECT_EQ(ConfigurationResourceUrl("https://h", ConfigurationResource::Revision, L"ac.me-1"), "https://h/rev/ac.me-1.txt");
    EXPECT_EQ(ConfigurationResourceUrl("https://h", ConfigurationResource::Archive, L"acme"), "https://h/configs/acme.zip");
    // An id that is refused gives an empty URL, so callers have to check for that before making a
    // request.
    EXPECT_EQ(ConfigurationResourceUrl("https://h", ConfigurationResource::Archive, L"../acme"), "");
}

TEST_F(CustomConfigurationPathsTest, CandidateFoldersAreTheShippedOneThenTheUsersWhichIsMade)
{
    const std::filesystem::path user = Root() / "data" / "Custom Configurations" / "acme";
    // With true the shipped folder is left out and the user's folder comes alone; with false the
    // shipped one stands before it.
    EXPECT_EQ(CustomConfigurationPaths(L"acme", bundle, true), std::vector<std::wstring>{PathsTestWide(user)});
    EXPECT_TRUE(std::filesystem::is_directory(user));
    EXPECT_EQ(CustomConfigurationPaths(L"acme", bundle, false),
              (std::vector<std::wstring>{PathsTestWide(Root() / "install" / "Library"), PathsTestWide(user)}));
    EXPECT_TRUE(CustomConfigurationPaths(L"..", bundle, false).empty());
    EXPECT_TRUE(CustomConfigurationPaths(L"", bundle, true).empty());
    // The two refused ids made no folder: "acme" is still the single entry. A default
    // directory_iterator is the end of the listing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Root() / "data" / "Custom Configurations"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(CustomConfigurationPathsTest, IdsComeFromMarkerFilesThenTheAttribute)
{
    EXPECT_EQ(CustomConfigurationId(bundle), std::nullopt);
    EXPECT_EQ(SupportSessionCode(bundle), std::nullopt);
    Marker("idc");
    Marker("ids");
    // A marker that is just the prefix holds no id and counts as none, so the search goes on to
    // the attribute.
    EXPECT_EQ(CustomConfigurationId(bundle), std::nullopt);
    EXPECT_EQ(SupportSessionCode(bundle), std::nullopt);
    // The attribute needs the idc prefix too, with something after it: "idcFromAttribute" gives
    // "FromAttribute", while "FromAttribute" and "idc" give nothing.
    if (SetAttribute("idcFromAttribute")) {
        EXPECT_EQ(CustomConfigurationId(bundle), L"FromAttribute");
        ASSERT_TRUE(SetAttribute("FromAttribute"));
        EXPECT_EQ(CustomConfigurationId(bundle), std::nullopt);
        ASSERT_TRUE(SetAttribute("idc"));
        EXPECT_EQ(CustomConfigurationId(bundle), std::nullopt);
    }
    Marker("idcA");
    Marker("idcB");
    Marker("ids987654321");
    const std::optional<std::wstring> id = CustomConfigurationId(bundle);
    // A directory lists its entries in no specified order, so with two markers either id is a
    // right answer.
    EXPECT_TRUE(id == L"A" || id == L"B");
    EXPECT_EQ(SupportSessionCode(bundle), L"987654321");
    EXPECT_EQ(SupportSessionCodeNumber(bundle), 987654321);
}

TEST_F(CustomConfigurationPathsTest, DefaultIdIsTheNineCharactersAfterDashIdOfTheImageName)
{
    struct Case {
        const wchar_t* image;
        const wchar_t* defaultId;
        int64_t number;
    };
    // The nine characters are taken as they come after the first "-id", so "idx-id000000042" gives
    // "x-id00000"; eight before the extension are too few and give an empty id. The number matches
    // the first run of digits in the id: "abc123456" gives 123456, "12a345678" gives 12, and no id
    // gives 0.
    const Case cases[] = {
        {L"/media/Rondelmark-id123456789x.AppImage", L"123456789", 123456789},
        {L"/media/Rondelmark-idabc123456.AppImage", L"abc123456", 123456},
        {L"/media/Rondelmark-id12a345678.AppImage", L"12a345678", 12},
        {L"/media/Rondelmark-idx-id000000042.AppImage", L"x-id00000", 0},
        {L"/media/Rondelmark-id12345678.AppImage", L"", 0},
        {L"/media/Rondelmark.AppImage", L"", 0},
        {L"", L"", 0},
    };
    for (const Case& c : cases) {
        // This test writes no ids marker, so the session code number has the image name to go by.
        bundle.imagePath = c.image;
        EXPECT_EQ(DefaultId(bundle), c.defaultId) << c.image;
        EXPECT_EQ(SupportSessionCodeNumber(bundle), c.number) << c.image;
    }
}

} // namespace
