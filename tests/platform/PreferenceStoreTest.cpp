#include "platform/PreferenceStore.h"

#include "platform/SystemLog.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rdplatform;

namespace {

// Python's plistlib reads the file and finds `check` true of the loaded dictionary `p`.
bool PythonAccepts(const std::filesystem::path& file, const std::string& check = "True")
{
    const std::filesystem::path script = file.parent_path() / "check.py";
    std::ofstream(script) << "import plistlib, sys\np = plistlib.load(open(sys.argv[1], 'rb'))\n"
                          << "sys.exit(0 if (" << check << ") else 1)\n";
    const std::string command = "python3 '" + script.string() + "' '" + file.string() + "'";
    const bool accepted = std::system(command.c_str()) == 0;
    std::filesystem::remove(script);
    return accepted;
}

namespace fs = std::filesystem;

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HavePython()
{
    return std::system("python3 -c 'import plistlib' 2>/dev/null") == 0;
}

// Runs `body` in a child process and answers its exit status.
template <typename Body>
pid_t Spawn(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int status = body();
        ::_exit(status);
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PreferenceDictionary EveryKind()
{
    return {
        {"bool", PreferenceValue(true)},
        {"int", PreferenceValue(int64_t(-5))},
        {"int64", PreferenceValue(int64_t(1) << 40)},
        {"real", PreferenceValue(0.1)},
        {"text", PreferenceValue("a&b<c>\"\xc3\xbc")},
        {"data", PreferenceValue(PreferenceData{0, 1, 2, 255})},
        {"date", PreferenceValue(PreferenceDate{86400 * 365})},
        {"array", PreferenceValue(PreferenceArray{PreferenceValue(int64_t(1)), PreferenceValue("x")})},
        {"dict", PreferenceValue(PreferenceDictionary{{"inner", PreferenceValue(false)}})},
        {"key\\with\\backslashes", PreferenceValue("flat")},
    };
}

class PreferenceStoreTest : public testing::Test {
protected:
    rdtest::ScratchFolder folder;
    PreferenceStore Store(const std::string& domain = "org.example.Test") { return PreferenceStore(domain, folder.Path()); }
};

} // namespace

TEST_F(PreferenceStoreTest, EveryKindSurvivesTheFileAndStandardToolsReadIt)
{
    PreferenceStore store = Store();
    ASSERT_TRUE(store.Update([](PreferenceDictionary& all) {
        all = EveryKind();
        return true;
    }));
    EXPECT_EQ(Store().CopyAll(), EveryKind());
    EXPECT_EQ(PreferenceStore::Parse(PreferenceStore::Serialize(EveryKind())), EveryKind());
    if (!HavePython())
        GTEST_SKIP() << "python3 is not installed";
    EXPECT_TRUE(PythonAccepts(store.FilePath(),
                              "p['int'] == -5 and p['date'].year == 2002 and p['int64'] == 2**40 and p['real'] == 0.1 and p['bool'] is True and "
                              "p['data'] == bytes([0,1,2,255]) and p['text'] == 'a&b<c>\"\\u00fc' and "
                              "p['dict'] == {'inner': False} and p['array'] == [1, 'x']"));
}

TEST_F(PreferenceStoreTest, SetCopyRemoveAndKeyList)
{
    PreferenceStore store = Store();
    EXPECT_FALSE(store.CopyValue("a"));
    EXPECT_TRUE(store.CopyKeyList().empty());
    EXPECT_TRUE(store.SetValue("b", PreferenceValue(int64_t(2))));
    EXPECT_TRUE(store.SetValue("a", PreferenceValue("one")));
    EXPECT_EQ(store.CopyValue("a"), PreferenceValue("one"));
    EXPECT_EQ(store.CopyKeyList(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(store.SetValue("a", std::nullopt));
    EXPECT_EQ(store.CopyKeyList(), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(store.SetValue("never-there", std::nullopt));
}

TEST_F(PreferenceStoreTest, FilesArePrivateAndNoTemporaryFileStaysBehind)
{
    PreferenceStore store = Store();
    for (const char* key : {"a", "b", "c"})
        ASSERT_TRUE(store.SetValue(key, PreferenceValue(true)));
    struct stat st {};
    ASSERT_EQ(::stat(store.FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"org.example.Test.plist", "org.example.Test.plist.lock"}));
}

TEST_F(PreferenceStoreTest, DomainNamesThatAreNoPlainFileNameAreRefused)
{
    for (const char* domain : {"", "../escape", "a/b", ".hidden", "sp ace"}) {
        PreferenceStore store = Store(domain);
        EXPECT_TRUE(store.FilePath().empty()) << domain;
        EXPECT_FALSE(store.SetValue("k", PreferenceValue(true))) << domain;
        EXPECT_FALSE(store.CopyValue("k")) << domain;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(PreferenceStoreTest, UnreadableContentsReadAsAnEmptyDomain)
{
    const auto parsed = [](const std::string& xml) { return PreferenceStore::Parse(xml).has_value(); };
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    EXPECT_TRUE(parsed(head + "<dict><key>a</key><integer>1</integer></dict></plist>"));
    EXPECT_TRUE(parsed(head + "<dict/></plist>"));
    const PreferenceDictionary uid = {{"u", PreferenceValue(PreferenceDictionary{{"CF$UID", PreferenceValue(3)}})}};
    EXPECT_EQ(PreferenceStore::Parse(head + "<dict><key>u</key><dict><key>CF$UID</key><integer>3</integer></dict></dict></plist>"),
              uid) << "the parser's UID node keeps its XML form";
    EXPECT_EQ(PreferenceStore::Parse(PreferenceStore::Serialize(uid)), uid);
    EXPECT_FALSE(parsed(head + "<array><integer>1</integer></array></plist>")) << "root is no dictionary";
    EXPECT_FALSE(parsed("not a property list"));
    EXPECT_FALSE(parsed(""));

    std::string deep = head + "<dict><key>a</key>", close;
    for (int i = 0; i < 10000; ++i) {
        deep += "<array>";
        close += "</array>";
    }
    EXPECT_FALSE(parsed(deep + close + "</dict></plist>")) << "nesting beyond the limit";

    std::ofstream(folder.Path() / "org.example.Test.plist");
    EXPECT_TRUE(Store().CopyKeyList().empty());
    EXPECT_TRUE(Store().SetValue("a", PreferenceValue(true))) << "an empty file holds nothing to keep";
    EXPECT_EQ(Store().CopyKeyList(), (std::vector<std::string>{"a"}));
}

TEST_F(PreferenceStoreTest, AFileThatDoesNotParseIsNeverReplaced)
{
    std::vector<std::string> logged;
    SystemLog::SetSinkForTesting([&](int, const std::string& text) { logged.push_back(text); });
    const std::string garbage = "<plist><dict><key>kept</key><string>by hand</strin";
    std::ofstream(folder.Path() / "org.example.Test.plist") << garbage;
    PreferenceStore store = Store();
    EXPECT_TRUE(store.CopyKeyList().empty());
    EXPECT_FALSE(store.SetValue("a", PreferenceValue(true)));
    EXPECT_FALSE(store.SetValue("absent", std::nullopt)) << "not even a removal is answered as done";
    SystemLog::SetSinkForTesting({});
    EXPECT_EQ(ReadFile(store.FilePath()), garbage);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find(store.FilePath().string()), std::string::npos) << logged[0];
}

// The settings are read again and again; what is wrong with a file is said once for each fault,
// and again once the file was fine in between.
TEST_F(PreferenceStoreTest, AnUnusableFileIsReportedOncePerFault)
{
    std::vector<std::string> logged;
    SystemLog::SetSinkForTesting([&](int, const std::string& text) { logged.push_back(text); });
    const PreferenceStore store = Store();
    const std::string file = store.FilePath().string();
    const std::string corrupt = "PreferenceStore: " + file + " holds no readable property list; the settings in it are not used";

    std::ofstream(store.FilePath()) << "garbage";
    store.CopyKeyList();
    store.CopyValue("a");
    EXPECT_EQ(logged, std::vector<std::string>{corrupt});

    fs::remove(store.FilePath());
    fs::create_directory(store.FilePath());
    store.CopyAll();
    store.CopyAll();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "PreferenceStore: " + file + " is no regular file; the settings in it are not used");

    fs::remove(store.FilePath());
    std::ofstream(store.FilePath()) << "<plist><dict/></plist>";
    store.CopyAll();
    std::ofstream(store.FilePath()) << "garbage again";
    store.CopyAll();
    SystemLog::SetSinkForTesting({});
    EXPECT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged.back(), corrupt);
}

// Nesting that only libplist's own recursion would have bounded: these must be refused by the
// guard, not parsed (the parser runs out of stack on them).
TEST_F(PreferenceStoreTest, NestingHiddenFromASimpleCountIsRefused)
{
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    const std::string tail = "</dict></plist>";
    const auto repeated = [](const std::string& piece, size_t times) {
        std::string text;
        text.reserve(piece.size() * times);
        for (size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    for (const char* piece : {"<array><!--</array>-->", "<array><?x </array>?>", "<array><!DOCTYPE </array>>",
                              "<array><![CDATA[</array>]]>"}) {
        const std::string xml = head + repeated(piece, 200000) + tail;
        ASSERT_LT(xml.size(), PreferenceStore::kMaxFileSize);
        EXPECT_FALSE(PreferenceStore::Parse(xml)) << piece;
    }

    std::ofstream(folder.Path() / "org.example.Test.plist") << head + repeated("<array><!--</array>-->", 200000) + tail;
    EXPECT_TRUE(Store().CopyKeyList().empty());
    EXPECT_FALSE(Store().SetValue("b", PreferenceValue(true)));
}

// What the guard lets through must be what libplist reads; where XML readers could disagree about
// where a section or a tag ends, the file is refused instead.
TEST_F(PreferenceStoreTest, TheNestingGuardFollowsTheMarkupAsTheParserDoes)
{
    const auto value = [](const std::string& body) -> std::optional<PreferenceValue> {
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\"><dict><key>a</key>" + body + "</dict></plist>";
        auto parsed = PreferenceStore::Parse(xml);
        if (!parsed || !parsed->count("a"))
            return std::nullopt;
        return parsed->at("a");
    };
    const PreferenceValue yes(true), empty{PreferenceArray{}};
    EXPECT_EQ(value("<!-- a note, with > signs --><true/>"), yes);
    EXPECT_EQ(value("<?note a='1' b=\"2\"?><true/>"), yes);
    EXPECT_EQ(value("<string><![CDATA[a&b]]></string>"), PreferenceValue("a&b"));
    EXPECT_EQ(value("<array/>"), empty);
    EXPECT_EQ(value("<array />"), empty);
    EXPECT_EQ(value("<array kind=\"x\"/>"), empty);
    EXPECT_EQ(value("<array ><true/></array >"), PreferenceValue(PreferenceArray{yes}));
    EXPECT_EQ(value("<string>1 &lt; 2 &amp;&amp; 3 > 2</string>"), PreferenceValue("1 < 2 && 3 > 2"));

    for (const char* refused : {
             "<!-- <true/> --><false/>",              // a tag inside a comment
             "<string><![CDATA[<b>]]></string>",      // a '<' inside CDATA
             "<?x \"?>\" ?><true/>",                  // a PI's end inside quotes
             "<?x don't?><true/>",                    // a quote left open
             "<!DOCTYPE x [<!ENTITY e \"v\">]><true/>", // an internal subset
             "<!ELEMENT x ANY><true/>",               // a declaration other than the document type
             "<array x=\">\"><true/></array>",        // a '>' inside an attribute value
             "<array><true/></dict></array>",         // tags that do not pair up
             "<array><true/>",                        // an element left open
             "<string>a < b</string>",                // a '<' that starts no tag
             "<!-- never closed <true/>",
             "<![CDATA[x]]",
         })
        EXPECT_FALSE(value(refused)) << refused;

    // A binary property list is no XML one.
    const std::string binary("bplist00\xd0\x08\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x01"
                             "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x09",
                             42);
    EXPECT_FALSE(PreferenceStore::Parse(binary));
}

TEST_F(PreferenceStoreTest, AWriteNeverNestsDeeperThanTheReaderAccepts)
{
    // A top-level value `levels` deep: dictionaries and arrays in turn around a string.
    const auto nested = [](size_t levels) {
        PreferenceValue value("leaf");
        for (size_t i = 1; i < levels; ++i)
            value = i % 2 ? PreferenceValue(PreferenceArray{value})
                          : PreferenceValue(PreferenceDictionary{{"k", value}});
        return value;
    };
    const size_t deepest = PreferenceStore::kMaxDepth - 1;  // below the root dictionary
    PreferenceStore store = Store();
    ASSERT_TRUE(store.SetValue("other", PreferenceValue(int64_t(1))));
    ASSERT_TRUE(store.SetValue("deep", nested(deepest)));
    EXPECT_EQ(Store().CopyValue("deep"), nested(deepest));
    EXPECT_TRUE(PreferenceStore::Parse(PreferenceStore::Serialize({{"deep", nested(deepest)}})));

    const std::string before = ReadFile(store.FilePath());
    EXPECT_FALSE(store.SetValue("deeper", nested(deepest + 1)));
    EXPECT_TRUE(ReadFile(store.FilePath()) == before) << "the file was rewritten";
    EXPECT_EQ(Store().CopyKeyList(), (std::vector<std::string>{"deep", "other"}));
}

// Past the size limit the next read fails and the domain reads as empty; such a write must not
// happen, and must not be answered as done.
TEST_F(PreferenceStoreTest, AWriteNeverGrowsTheFilePastTheSizeTheReaderAccepts)
{
    std::vector<std::string> logged;
    SystemLog::SetSinkForTesting([&](int, const std::string& text) { logged.push_back(text); });
    PreferenceStore store = Store();
    ASSERT_TRUE(store.SetValue("other", PreferenceValue(int64_t(1))));
    const std::string before = ReadFile(store.FilePath());
    // Written as base64, so about a third larger in the file than in memory.
    const PreferenceData blob(PreferenceStore::kMaxFileSize / 4 * 3 + 1, 0x41);
    EXPECT_FALSE(store.SetValue("blob", PreferenceValue(blob)));
    SystemLog::SetSinkForTesting({});
    EXPECT_TRUE(ReadFile(store.FilePath()) == before) << "the file was rewritten";
    EXPECT_EQ(Store().CopyKeyList(), std::vector<std::string>{"other"});
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find(store.FilePath().string()), std::string::npos) << logged[0];
}

TEST_F(PreferenceStoreTest, AWriteOfAnotherProcessIsSeenAtOnce)
{
    PreferenceStore store = Store();
    ASSERT_TRUE(store.SetValue("v", PreferenceValue(int64_t(1))));
    EXPECT_EQ(store.CopyValue("v"), PreferenceValue(int64_t(1)));  // now cached here
    const pid_t child = Spawn([&] { return Store().SetValue("v", PreferenceValue(int64_t(2))) ? 0 : 1; });
    ASSERT_EQ(Wait(child), 0);
    EXPECT_EQ(store.CopyValue("v"), PreferenceValue(int64_t(2)));
    EXPECT_TRUE(store.Synchronize());
}

TEST_F(PreferenceStoreTest, ConcurrentWritersInProcessesAndThreadsLoseNothing)
{
    constexpr int kProcesses = 4, kThreads = 2, kRounds = 25;
    const auto increment = [this] {
        PreferenceStore store = Store();
        for (int i = 0; i < kRounds; ++i) {
            const bool ok = store.Update([](PreferenceDictionary& all) {
                int64_t* counter = all["counter"].Get<int64_t>();
                return counter && ++*counter;
            });
            if (!ok)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(Store().SetValue("counter", PreferenceValue(int64_t(0))));
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(Spawn([&] {
            std::vector<std::thread> threads;
            std::atomic<bool> ok{true};
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] { ok = increment() && ok; });
            for (auto& thread : threads)
                thread.join();
            return ok ? 0 : 1;
        }));
    }
    for (pid_t child : children)
        EXPECT_EQ(Wait(child), 0);
    EXPECT_EQ(Store().CopyValue("counter"), PreferenceValue(int64_t(kProcesses * kThreads * kRounds)));
}
