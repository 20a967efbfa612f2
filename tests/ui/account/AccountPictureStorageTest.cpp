#include "ui/account/AccountPictureStorage.h"

#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace picturestoragetest {
namespace {

using namespace rdgui;

const std::string kNameA = "0123abcd-0000-4000-8000-00000000000a";
const std::string kNameB = "0123abcd-0000-4000-8000-00000000000b";

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

PictureEntry Stored(const std::string& name, const std::string& mime = "image/jpeg")
{
    PictureEntry entry;
    entry.fileName = name;
    entry.mimeType = mime;
    entry.hasData = true;
    return entry;
}

// (account, size, file name, MIME type) of every picture, in map order: what reading produced.
std::string Summary(const AccountPicturesMap& accounts)
{
    std::string text;
    for (const auto& [id, account] : accounts) {
        text += std::to_string(id) + " " + account.baseUrl + ":";
        for (const auto& [size, picture] : account.pictures)
            text += " " + std::to_string(size) + "=" + picture.fileName + "/" + picture.mimeType;
        text += ";";
    }
    return text;
}

struct PictureStorageTest : ::testing::Test {
    std::string Folder() const { return (scratch.Path() / "cache").string(); }
    fs::path Metadata() const { return scratch.Path() / "cache" / "pictures.cache"; }
    // Reads a metadata text into a map that already holds account 9.
    std::pair<bool, std::string> Read(const std::string& text)
    {
        fs::create_directories(Folder());
        Put(Metadata(), text);
        AccountPicturesMap accounts;
        accounts[9].baseUrl = "kept";
        const bool ok = storage.ReadPictures(Folder(), accounts);
        return {ok, Summary(accounts)};
    }

    rdtest::ScratchFolder scratch;
    AccountPictureStorage storage;
};

TEST_F(PictureStorageTest, WritesTheStyledDocumentAndReadsItBack)
{
    AccountPicturesMap accounts;
    accounts[7].baseUrl = "https://p.example/7/[size].jpg";
    accounts[7].pictures[64] = Stored(kNameA + ".dat");
    accounts[7].pictures[16] = Stored(kNameB + ".dat", "image/png");
    ASSERT_TRUE(storage.WritePictures(Folder(), accounts));

    EXPECT_EQ(Slurp(Metadata()), "{\n"
                                 "\t\"Accounts\" : \n"
                                 "\t[\n"
                                 "\t\t{\n"
                                 "\t\t\t\"AccountId\" : 7,\n"
                                 "\t\t\t\"BaseURL\" : \"https://p.example/7/[size].jpg\",\n"
                                 "\t\t\t\"Pictures\" : \n"
                                 "\t\t\t[\n"
                                 "\t\t\t\t{\n"
                                 "\t\t\t\t\t\"PictureFileName\" : \"" + kNameB + ".dat\",\n"
                                 "\t\t\t\t\t\"PictureMimeType\" : \"image/png\",\n"
                                 "\t\t\t\t\t\"PictureSize\" : 16\n"
                                 "\t\t\t\t},\n"
                                 "\t\t\t\t{\n"
                                 "\t\t\t\t\t\"PictureFileName\" : \"" + kNameA + ".dat\",\n"
                                 "\t\t\t\t\t\"PictureMimeType\" : \"image/jpeg\",\n"
                                 "\t\t\t\t\t\"PictureSize\" : 64\n"
                                 "\t\t\t\t}\n"
                                 "\t\t\t]\n"
                                 "\t\t}\n"
                                 "\t],\n"
                                 "\t\"Version\" : 2\n"
                                 "}");
    AccountPicturesMap read;
    ASSERT_TRUE(storage.ReadPictures(Folder(), read));
    EXPECT_EQ(Summary(read), "7 https://p.example/7/[size].jpg: 16=" + kNameB + ".dat/image/png 64=" + kNameA +
                                 ".dat/image/jpeg;");
    EXPECT_TRUE(read[7].pictures[64].hasData);
    EXPECT_FALSE(read[7].pictures[64].data);
}

TEST_F(PictureStorageTest, ReadsOnlyUsableFilesAndLeavesTheMapAsItWasOtherwise)
{
    const std::string picture = "{\"PictureSize\":64,\"PictureFileName\":\"" + kNameA + ".dat\"}";
    struct Case {
        std::string text;
        bool ok;
        std::string summary;
    };
    const Case cases[] = {
        {"{\"Version\":3,\"Accounts\":[{\"AccountId\":5,\"BaseURL\":\"u\",\"Pictures\":[" + picture + "]}]}", true,
         "5 u: 64=" + kNameA + ".dat/image/jpeg;9 kept:;"},
        {"{\"Version\":2,\"Accounts\":null}", true, "9 kept:;"},
        {"{\"Version\":1,\"Accounts\":[{\"AccountId\":5}]}", false, "9 kept:;"},
        {"{\"Accounts\":[{\"AccountId\":5}]}", false, "9 kept:;"},
        {"{\"Version\":\"2\",\"Accounts\":[]}", false, "9 kept:;"},
        {"{\"Version\":2,\"Accounts\":{}}", false, "9 kept:;"},
        {"{\"Version\":2,\"Accounts\":[{\"AccountId\":5,\"BaseURL\":\"u\",\"Pictures\":7}]}", false, "5 u:;9 kept:;"},
        // A cut-short file and members of the wrong type make the whole file unusable.
        {"{\"Version\":2,\"Accounts\":[{\"AccountId\":5,\"Pictures\":[" + picture, false, "9 kept:;"},
        {"{\"Version\":2,\"Accounts\":[{\"AccountId\":\"5\"}]}", false, "9 kept:;"},
        {"{\"Version\":2,\"Accounts\":[{\"AccountId\":-5}]}", false, "9 kept:;"},
        {"{\"Version\":2,\"Accounts\":[{\"AccountId\":5,\"BaseURL\":3}]}", false, "9 kept:;"},
        {"{\"Version\":2,\"Accounts\":[{\"AccountId\":5,\"Pictures\":[{\"PictureSize\":64,\"PictureFileName\":1}]}]}",
         false, "9 kept:;"},
        {"{\"Version\":2,\"Accounts\":[7]}", false, "9 kept:;"},
        {"[2]", false, "9 kept:;"},
        // Names that are not of our own form would become paths outside the folder.
        {"{\"Version\":2,\"Accounts\":[{\"AccountId\":5,\"Pictures\":[{\"PictureSize\":64,\"PictureFileName\":\"../x.dat\"},"
         "{\"PictureSize\":16,\"PictureFileName\":\"/etc/passwd\"},{\"PictureSize\":128,\"PictureFileName\":\"" +
             kNameA + ".DAT\"}]}]}",
         true, "5 :;9 kept:;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Read(c.text), std::make_pair(c.ok, c.summary));
    }
}

// A first run finds no file: an info line, not the error an unreadable file gives.
TEST_F(PictureStorageTest, NoFileYetIsNoErrorButAnUnreadableOneIs)
{
    rdtest::LogCapture log(0);
    fs::create_directories(Folder());
    AccountPicturesMap accounts;
    accounts[9].baseUrl = "kept";
    EXPECT_FALSE(storage.ReadPictures(Folder(), accounts));
    EXPECT_EQ(Summary(accounts), "9 kept:;");
    std::string text = log.Text();
    EXPECT_NE(text.find("AccountPictureStorage::ReadPictures. No metafile"), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be parsed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to open stream"), std::string::npos) << text;

    fs::create_directories(Metadata());
    EXPECT_FALSE(storage.ReadPictures(Folder(), accounts));
    EXPECT_EQ(Summary(accounts), "9 kept:;");
    text = log.Text();
    EXPECT_NE(text.find("could not be parsed"), std::string::npos) << text;
}

TEST_F(PictureStorageTest, CleanUpKeepsWhatTheFileNamesAndFoldersButNothingElse)
{
    fs::create_directories(scratch.Path() / "cache" / "sub");
    Put(scratch.Path() / "x.dat", "outside");
    for (const std::string& name : {kNameA, kNameB, std::string("stray")})
        Put(scratch.Path() / "cache" / (name + ".dat"), name);
    AccountPicturesMap accounts;
    accounts[1].pictures[16] = Stored(kNameA + ".dat");
    // A size whose download never succeeded keeps its account out of the file, not its pictures.
    accounts[2].pictures[16] = Stored(kNameB + ".dat");
    accounts[2].pictures[64] = PictureEntry{};
    accounts[3].pictures[16] = Stored("../x.dat");

    EXPECT_FALSE(storage.WritePictures(Folder(), accounts));
    EXPECT_TRUE(fs::exists(scratch.Path() / "cache" / (kNameA + ".dat")));
    EXPECT_TRUE(fs::exists(scratch.Path() / "cache" / (kNameB + ".dat")));
    EXPECT_FALSE(fs::exists(scratch.Path() / "cache" / "stray.dat"));
    EXPECT_TRUE(fs::is_directory(scratch.Path() / "cache" / "sub"));
    EXPECT_EQ(Slurp(scratch.Path() / "x.dat"), "outside");
    AccountPicturesMap read;
    ASSERT_TRUE(storage.ReadPictures(Folder(), read));
    EXPECT_EQ(Summary(read), "1 : 16=" + kNameA + ".dat/image/jpeg;");

    ASSERT_TRUE(storage.WritePictures(Folder(), {}));
    EXPECT_EQ(Slurp(Metadata()), "{\n\t\"Accounts\" : null,\n\t\"Version\" : 2\n}");
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 2);
}

TEST_F(PictureStorageTest, AFailedWriteKeepsTheOldFileAndEveryPictureItNames)
{
    AccountPicturesMap accounts;
    accounts[1].pictures[16] = Stored(kNameA + ".dat");
    fs::create_directories(Folder());
    Put(scratch.Path() / "cache" / (kNameA + ".dat"), "jpeg");
    ASSERT_TRUE(storage.WritePictures(Folder(), accounts));
    const std::string before = Slurp(Metadata());

    // A file-size limit below the new document makes the write stop short, as a full disk does.
    AccountPicturesMap bigger = accounts;
    for (uint32_t id = 2; id < 200; ++id)
        bigger[id].baseUrl = std::string(100, 'u');
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = before.size() + 16;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool failed = storage.WritePictures(Folder(), bigger);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(failed);
    EXPECT_EQ(Slurp(Metadata()), before);
    EXPECT_EQ(Slurp(scratch.Path() / "cache" / (kNameA + ".dat")), "jpeg");
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 2);
}

TEST_F(PictureStorageTest, PictureFilesAndNames)
{
    const std::string a = AccountPictureStorage::CreatePictureFileName();
    EXPECT_TRUE(AccountPictureStorage::IsPictureFileName(a)) << a;
    EXPECT_NE(a, AccountPictureStorage::CreatePictureFileName());
    const std::regex pattern(AccountPictureStorage::kPictureFileNamePattern);
    for (const std::string& name : {a, kNameA + ".dat", kNameA + ".DAT", kNameA + ".dat/", "../" + kNameA + ".dat",
                                    std::string("0123ABCD-0000-4000-8000-00000000000a.dat"),
                                    std::string("0123abcd-0000-4000-8000-00000000000g.dat"),
                                    std::string("0123abcd-0000-4000-8000-0000000000.dat"), std::string("x.dat"),
                                    std::string()})
        EXPECT_EQ(AccountPictureStorage::IsPictureFileName(name), std::regex_match(name, pattern)) << name;

    const std::string path = (scratch.Path() / a).string();
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(3);
    bytes.data[0] = 0xff;
    ASSERT_TRUE(storage.WriteFile(path, bytes));
    rdhelper::ByteArrayTuple read;
    ASSERT_TRUE(storage.ReadFile(path, read));
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(storage.ReadFile((scratch.Path() / "missing").string(), read));
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(storage.WriteFile((scratch.Path() / "no" / "folder").string(), bytes));
    // A name of ours that is no picture file: a FIFO (whose open would block) and a file too large.
    const fs::path fifo = scratch.Path() / (kNameA + ".dat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(storage.ReadFile(fifo.string(), read));
    const fs::path large = scratch.Path() / AccountPictureStorage::CreatePictureFileName();
    std::ofstream(large, std::ios::binary) << std::string(AccountPictureStorage::kMaxPictureFileBytes + 1, 'x');
    EXPECT_FALSE(storage.ReadFile(large.string(), read));
    EXPECT_EQ(read, bytes);

    EXPECT_TRUE(storage.CreateCacheFolder((scratch.Path() / "a" / "b").string()));
    EXPECT_TRUE(fs::is_directory(scratch.Path() / "a" / "b"));
    EXPECT_TRUE(storage.CreateCacheFolder(path));
    AccountPicturesMap none;
    EXPECT_FALSE(storage.ReadPictures("", none));
}

} // namespace
} // namespace picturestoragetest
