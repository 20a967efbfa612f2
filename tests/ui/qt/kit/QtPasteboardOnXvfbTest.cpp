// The clipboard synchronisation on a real X display: another application (clipboard_peer) copies
// formats to the CLIPBOARD selection, and the program's synchronisation (clipboard_probe: Qt's
// clipboard, the watcher, the controller and the desktop's snapshot) announces what it finds and
// delivers each format's bytes as a partner would receive them.
#include "clipboard/ClipboardRecords.h"
#include "core/TextConversion.h"
#include "support/Eventually.h"
#include "support/LineProgram.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// posix_spawn takes the child's environment explicitly; both spawns below pass this one, so the
// peers inherit the test's own.
extern char** environ;

namespace qtpasteboardonxvfbtest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using Fields = rdtest::LineProgram::Fields;

// A file that is missing or can't be opened reads as an empty string, with no error. Callers that
// must tell "empty" from "absent" need another sign, such as the probe's "sent" answer in Data.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a process spawned afterwards opens it. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Narrow(const std::wstring& text)
{
    return rdhelper::WStringToUtf8(text);
}

// Another application that holds the CLIPBOARD selection with the given targets until it goes.
class ClipboardPeer {
public:
    ClipboardPeer(const std::string& display, const fs::path& folder,
                  const std::vector<std::pair<std::string, std::string>>& offers)
        : m_ready(folder / ("ready-" + std::to_string(++s_count))), m_requests(folder / ("requests-" + std::to_string(s_count)))
    {
        std::vector<std::string> words = {RD_CLIPBOARD_PEER_PATH, "--display", display, "own",
                                          "--requests", m_requests.string(), "--ready", m_ready.string()};
        for (const auto& [target, bytes] : offers) {
            // The running length of the command line makes each offer's file name unique: it
            // starts at 8 words and each offer adds 3, so the first peer's files are offer-1-8,
            // offer-1-11, offer-1-14.
            const fs::path file = folder / ("offer-" + std::to_string(s_count) + "-" + std::to_string(words.size()));
            WriteFile(file, bytes);
            words.insert(words.end(), {"--offer", target, file.string()});
        }
        // argv points into the strings of words, so it is built only once words is complete: a
        // later insertion could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number and does not search PATH. After a failure the pid's
        // value is unspecified, so it is set back to -1 for Holds and the destructor to recognise.
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~ClipboardPeer()
    {
        // Without this check a failed spawn would end in kill(-1, ...), which signals every
        // process the user may signal.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        // Waiting reaps the child and makes sure that it has ended by the time the destructor
        // returns.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    // A copy would signal and wait for the same process a second time, when its pid may already
    // belong to another.
    ClipboardPeer(const ClipboardPeer&) = delete;
    ClipboardPeer& operator=(const ClipboardPeer&) = delete;

    // Once the peer holds the selection.
    bool Holds() const
    {
        // The peer was given this path on its command line; the file's appearance counts as the
        // sign that it owns the selection. A failed spawn answers false at once, without waiting.
        return m_pid > 0 && rdtest::Eventually([&] { return fs::exists(m_ready); });
    }
    // Every target a requestor asked the peer for, in order.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_requests));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    // Shared by all peers of the test process, so that two peers alive in the same scratch folder
    // never share a ready, requests or offer file.
    static inline int s_count = 0;
    // Must stay declared before m_requests: members are initialised in declaration order, and this
    // one's initialiser increments the count that the other then reads, giving ready-1 and
    // requests-1 the same number.
    const fs::path m_ready;
    const fs::path m_requests;
    pid_t m_pid = -1;
};

// One announced format. The source is the format it is derived from, or "-" if it has none. The
// size of a derived row is that of its source's bytes, not of what Data delivers for it.
struct Row {
    std::string name;
    std::string source;
    uint64_t size;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this operator when it prints a failed comparison, which would otherwise show
// the rows as raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name << " <- " << row.source << " (" << row.size << ")";
}

// Parses the probe's "name|source|size" entries, separated by commas. In "text/html|-|23" the bars
// are at 9 and 11, which gives the name "text/html", the source "-" and the size 23. An empty text
// gives no rows.
std::vector<Row> RowsOf(const std::string& text)
{
    std::vector<Row> rows;
    std::istringstream in(text);
    for (std::string entry; std::getline(in, entry, ',');) {
        const size_t first = entry.find('|');
        const size_t second = entry.rfind('|');
        // Skips an entry with no bar, or with a single one, which find and rfind both report at
        // the same place.
        if (first == std::string::npos || first == second)
            continue;
        rows.push_back({entry.substr(0, first), entry.substr(first + 1, second - first - 1),
                        std::stoull(entry.substr(second + 1))});
    }
    return rows;
}

// A picture whose every pixel differs from its neighbours.
QImage Picture()
{
    // The small size keeps each channel within 0 to 255: red goes up to 160, green up to 160, and
    // blue falls from 200 to 80. The last pixel (4, 2) is (160, 160, 80).
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(40 * x, 80 * y, 200 - 30 * x));
    return image;
}

std::string Encoded(const QImage& image, const char* format)
{
    // The buffer writes into this array through a pointer, so the array is declared first and
    // outlives it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return bytes.toStdString();
}

bool SamePixels(const QImage& a, const QImage& b)
{
    // Decoders may choose different pixel formats for the same picture, so both sides are
    // converted before the comparison. The null check keeps two failed decodings from counting as
    // equal.
    return !a.isNull() && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

class QtPasteboardOnXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and GoogleTest then does not run the test's body, so no
        // test uses the null m_probe.
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_probe = std::make_unique<rdtest::LineProgram>(RD_CLIPBOARD_PROBE_PATH, m_xvfb.Name(),
                                                        std::vector<std::string>{}, "quit");
        ASSERT_TRUE(m_probe->Started());
    }

    // The selection lasts only as long as the returned peer, so callers must keep it in a variable
    // while they read formats.
    std::unique_ptr<ClipboardPeer> Copy(const std::vector<std::pair<std::string, std::string>>& offers)
    {
        auto peer = std::make_unique<ClipboardPeer>(m_xvfb.Name(), m_scratch.Path(), offers);
        EXPECT_TRUE(peer->Holds());
        return peer;
    }
    // The rows of the announcement with this count.
    std::vector<Row> Announced(size_t count, std::string* id = nullptr)
    {
        // The count runs on over the probe's whole life, so a test that copies three times waits
        // for 1, 2 and 3. A missing field compares as "", which fails the expectation instead of
        // throwing.
        const Fields answer = m_probe->Send("wait " + std::to_string(count));
        EXPECT_EQ(answer.count("count") ? answer.at("count") : "", std::to_string(count));
        if (id && answer.count("id"))
            *id = answer.at("id");
        return answer.count("rows") ? RowsOf(answer.at("rows")) : std::vector<Row>();
    }
    // What a partner receives for a row of the last announcement (and a file index), if anything.
    std::optional<std::string> Data(size_t format, long long index = -1)
    {
        // Each request gets a file of its own, so bytes left by an earlier one can't pass for this
        // answer. The format is the row's position in the announcement, from 0.
        const fs::path file = m_scratch.Path() / ("data-" + std::to_string(++m_requests));
        const Fields answer =
            m_probe->Send("data " + std::to_string(format) + " " + std::to_string(index) + " " + file.string());
        if (answer.count("result") == 0 || answer.at("result") != "sent")
            return std::nullopt;
        return ReadFile(file);
    }

    // The order matters at the end of a test: members are destroyed in reverse, so the probe goes
    // first, while its display and the scratch folder still exist.
    rdtest::XvfbServer m_xvfb{"640x480x24"};
    rdtest::ScratchFolder m_scratch;
    std::unique_ptr<rdtest::LineProgram> m_probe;
    int m_requests = 0;
};

TEST_F(QtPasteboardOnXvfbTest, TextHtmlAndPngMakeOneSnapshotWhoseFormatsArriveAsOffered)
{
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // "\x9fe" would be read as one escape.
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e\nzwei";
    const std::string html = "<p>Gr&uuml;&szlig;e</p>";
    const QImage picture = Picture();
    const std::string png = Encoded(picture, "PNG");
    const auto peer = Copy({{"UTF8_STRING", text}, {"text/html", html}, {"image/png", png}});

    const std::string plain = "text/plain;charset=utf-8";
    // The order of the rows is part of the expectation, since the Data calls below address them by
    // position: even rows are the formats as offered, odd rows those derived from them.
    EXPECT_EQ(Announced(1), (std::vector<Row>{{plain, "-", text.size()},
                                              {Narrow(dt::kClipboardFormatUnicodePlainText), plain, text.size()},
                                              {"text/html", "-", html.size()},
                                              {Narrow(dt::kClipboardFormatHtml), "text/html", html.size()},
                                              {"image/png", "-", png.size()},
                                              {Narrow(dt::kClipboardFormatImage), "image/png", png.size()}}));

    EXPECT_EQ(Data(0), text);
    const std::u16string partnerText = u"Gr\u00fc\u00dfe\r\nzwei";
    // The partner's text is UTF-16 with CR LF line ends and a terminating null, which the added 1
    // includes: 11 units and the null make 24 bytes, although the row announced the 12 bytes of
    // the UTF-8 source.
    EXPECT_EQ(Data(1), std::string(reinterpret_cast<const char*>(partnerText.c_str()), (partnerText.size() + 1) * 2));
    EXPECT_EQ(Data(2), html);
    EXPECT_EQ(Data(3), html);
    EXPECT_EQ(Data(4), png);
    const std::optional<std::string> common = Data(5);
    ASSERT_TRUE(common);
    // Compared by pixels, not bytes, so the test doesn't depend on how the delivered PNG was
    // encoded.
    EXPECT_TRUE(SamePixels(QImage::fromData(QByteArray::fromStdString(*common), "PNG"), picture));
    // Reading the formats made no further snapshot.
    EXPECT_EQ(m_probe->Send("wait 1").at("count"), "1");
}

TEST_F(QtPasteboardOnXvfbTest, AJpegReachesThePartnerAsPng)
{
    const std::string jpeg = Encoded(Picture(), "JPEG");
    const auto peer = Copy({{"image/jpeg", jpeg}});
    EXPECT_EQ(Announced(1), (std::vector<Row>{{"image/jpeg", "-", jpeg.size()},
                                              {Narrow(dt::kClipboardFormatImage), "image/jpeg", jpeg.size()}}));
    EXPECT_EQ(Data(0), jpeg);
    const std::optional<std::string> png = Data(1);
    ASSERT_TRUE(png);
    // The eight bytes of the PNG signature show that the data was converted and not passed on as
    // JPEG.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    // JPEG loses detail even at quality 100, so the reference is the decoded JPEG and not
    // Picture().
    EXPECT_TRUE(SamePixels(QImage::fromData(QByteArray::fromStdString(*png), "PNG"),
                           QImage::fromData(QByteArray::fromStdString(jpeg), "JPEG")));
}

TEST_F(QtPasteboardOnXvfbTest, CopiedFilesAndAFolderArriveAsTheirTreeWithTheirSizes)
{
    const fs::path files = m_scratch.Path() / "copied";
    fs::create_directories(files / "folder");
    WriteFile(files / "ten.txt", std::string(10, 't'));
    WriteFile(files / "twenty.bin", std::string(20, 'w'));
    WriteFile(files / "folder" / "five.dat", std::string(5, 'f'));
    const std::string uris = "file://" + (files / "ten.txt").string() + "\r\nfile://" + (files / "twenty.bin").string() +
                             "\r\nfile://" + (files / "folder").string() + "\r\n";
    const auto peer = Copy({{"text/uri-list", uris}});

    // The contents row carries the total of all files, including the one inside the folder: 10 +
    // 20 + 5 = 35.
    EXPECT_EQ(Announced(1), (std::vector<Row>{{Narrow(dt::kClipboardFormatFileContents), "-", 35u},
                                              {"text/uri-list", "-", uris.size()},
                                              {Narrow(dt::kClipboardFormatFileGroupDescriptor), "text/uri-list", uris.size()}}));
    const std::optional<std::string> list = Data(2);
    ASSERT_TRUE(list);
    const auto group = dt::ClipboardFileGroupDescriptor::FromBytes(reinterpret_cast<const uint8_t*>(list->data()),
                                                                   uint32_t(list->size()));
    // Keyed by path, so the test doesn't depend on the order of the descriptors. The index kept
    // here is what Data later needs to ask for one file's contents.
    std::map<std::wstring, std::pair<uint32_t, uint64_t>> listed; // path: index, size of a file
    for (const auto& descriptor : group->GetFileDescriptors())
        listed[descriptor->GetPath()] = {descriptor->GetIndex(), descriptor->GetType() == 1 ? descriptor->GetSize() : 0};
    // Three files and the folder itself, which has an entry of its own. Paths start at the copied
    // item's name and use forward slashes.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed.at(L"ten.txt").second, 10u);
    EXPECT_EQ(listed.at(L"twenty.bin").second, 20u);
    EXPECT_EQ(listed.at(L"folder/five.dat").second, 5u);
    EXPECT_EQ(listed.count(L"folder"), 1u);
    // Row 0 holds the contents of all files; the descriptor's index picks one of them.
    EXPECT_EQ(Data(0, listed.at(L"twenty.bin").first), std::string(20, 'w'));
    EXPECT_EQ(Data(0, listed.at(L"folder/five.dat").first), std::string(5, 'f'));
}

TEST_F(QtPasteboardOnXvfbTest, TheSameTextCopiedTwiceIsAnnouncedToThePartnerOnce)
{
    std::unique_ptr<ClipboardPeer> peer = Copy({{"UTF8_STRING", "same"}});
    Announced(1);
    // Another application copies the same text: a change of the clipboard, read as one.
    peer = Copy({{"UTF8_STRING", "same"}});
    Announced(2);
    // The new peer is created and holds the selection before the assignment destroys the old one,
    // so the clipboard has an owner throughout the change.
    peer = Copy({{"UTF8_STRING", "other"}});
    Announced(3);
    // "same" and "other", in hexadecimal.
    EXPECT_EQ(m_probe->Send("legacy").at("texts"), "73616d65,6f74686572");
}

// Runs clipboard_peer once to read the selection: its exit status, and its output.
int ReadSelection(const std::string& display, const std::vector<std::string>& arguments, const fs::path& out,
                  std::string& read)
{
    std::vector<std::string> words = {RD_CLIPBOARD_PEER_PATH, "--display", display};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {"--out", out.string()});
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after the process has ended, so the output is complete. It is read whatever the
    // exit status; only a failed spawn leaves the caller's string untouched.
    read = ReadFile(out);
    // A peer ended by a signal has no exit status and counts as -1, like a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(QtPasteboardOnXvfbTest, AnotherApplicationPastesTheStoredTextAndThePromisedPicture)
{
    const std::string png = Encoded(Picture(), "PNG");
    const fs::path picture = m_scratch.Path() / "promised.png";
    WriteFile(picture, png);
    // "Hallo" in hexadecimal.
    EXPECT_EQ(m_probe->Send("offer 48616c6c6f " + picture.string()).at("offered"), "1");

    std::string targets;
    // The probe's answer alone doesn't prove that another X client already sees the new owner, so
    // the targets are read again until the picture is among them. The newline in the search makes
    // the match end with the line.
    EXPECT_TRUE(rdtest::Eventually([&] {
        return ReadSelection(m_xvfb.Name(), {"targets"}, m_scratch.Path() / "targets", targets) == 0 &&
               targets.find("image/png\n") != std::string::npos;
    }));
    for (const char* target : {"UTF8_STRING\n", "text/plain;charset=utf-8\n", "image/png\n"})
        EXPECT_NE(targets.find(target), std::string::npos) << target << " in " << targets;
    std::string read;
    EXPECT_EQ(ReadSelection(m_xvfb.Name(), {"read", "--target", "UTF8_STRING"}, m_scratch.Path() / "text", read), 0);
    EXPECT_EQ(read, "Hallo");
    EXPECT_EQ(ReadSelection(m_xvfb.Name(), {"read", "--target", "image/png"}, m_scratch.Path() / "png", read), 0);
    // The promised PNG must arrive byte for byte, unlike the pictures above, which are compared by
    // pixels.
    EXPECT_EQ(read, png);
}

// The plain-text partner's text, as it is written to the clipboard, reaches another application
// under both names of UTF-8 text, line ends and all.
TEST_F(QtPasteboardOnXvfbTest, AnotherApplicationPastesAWrittenTextAsUtf8UnderBothNames)
{
    // "grüße\nzweite" in hexadecimal.
    EXPECT_EQ(m_probe->Send("write 6772c3bcc39f650a7a7765697465").at("written"), "1");
    std::string targets;
    // The string keeps the output of the last attempt, which the failure message then shows.
    EXPECT_TRUE(rdtest::Eventually([&] {
        return ReadSelection(m_xvfb.Name(), {"targets"}, m_scratch.Path() / "targets", targets) == 0 &&
               targets.find("text/plain;charset=utf-8\n") != std::string::npos;
    })) << targets;
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        std::string read;
        EXPECT_EQ(ReadSelection(m_xvfb.Name(), {"read", "--target", target}, m_scratch.Path() / "text", read), 0);
        // The line end stays a bare LF: the CR LF form seen in the partner's UTF-16 text does not
        // appear in what other applications paste.
        EXPECT_EQ(read, "gr\xc3\xbc\xc3\x9f" "e\nzweite") << target;
    }
}

} // namespace
} // namespace qtpasteboardonxvfbtest
