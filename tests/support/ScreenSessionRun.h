// What an end-to-end screen session of built programs needs besides the programs: the test picture
// on the root window of the test's Xvfb (solid tiles, a two-colour text-like tile, a palette tile and
// a photo-like gradient with noise) and the change drawn into it later; the incoming side's fixed
// session password in its user settings file and the controlling side's private password file;
// and the readers of what the processes report: the frames the desktop process sent (which tiles,
// coded how), the "Decoded frame" lines of both ends, and the controlling side's copy of its
// decoded frame, checked tile by tile against the picture.
#pragma once

#include "app/ProgramRun.h"
#include "core/ByteBuffer.h"
#include "crypto/StoredBytesAES.h"
#include "gui/host/CServerGUI.h"
#include "settings/CStorageEncrypted.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ScreenPicture.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace rdtest {

// The user a program of the test runs as (nobody when the test runs as root) owns what the test
// lays out for it: the path and, for a folder, everything below.
inline void GiveToUser(const std::filesystem::path& path, uid_t user)
{
    if (::geteuid() != 0)
        return;
    (void)!::lchown(path.c_str(), user, user);
    if (std::filesystem::is_directory(path))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            (void)!::lchown(entry.path().c_str(), user, user);
}

// A file of the user with mode 0600, such as the controlling side's session password file.
inline void WritePrivateFile(const std::filesystem::path& file, const std::string& text, uid_t user)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), 0600);
    GiveToUser(file, user);
}

// The controlling side's session password file, its own and private, in a folder of its own
// outside its home.
class SessionPasswordFile {
public:
    SessionPasswordFile(const std::string& password, uid_t user)
        : m_folder(ProgramProcess::HomeParent()), m_file(m_folder.Path() / "session-password"), m_user(user)
    {
        Write(password);
        GiveToUser(m_folder.Path(), user);
    }
    // The password the file holds from now on.
    void Write(const std::string& password) { WritePrivateFile(m_file, password + "\n", m_user); }
    const std::filesystem::path& Path() const { return m_file; }

private:
    ScratchFolder m_folder;
    std::filesystem::path m_file;
    uid_t m_user;
};

// The fixed session password as the settings store keep it: enciphered, in base64.
inline std::string FixedSessionPasswordData(const std::wstring& password)
{
    const std::wstring key = rdgui::CServerGUI::kFixedPassword;
    // The characters as 32-bit little-endian units, then a zero unit.
    std::vector<uint8_t> units((password.size() + 1) * 4, 0);
    for (std::size_t i = 0; i < password.size(); ++i)
        for (int b = 0; b < 4; ++b)
            units[4 * i + b] = uint8_t(uint32_t(password[i]) >> (8 * b));
    const rdhelper::ByteArrayTuple plain = rdhelper::ByteBuffer(units.data(), uint32_t(units.size())).GetTuple();
    const rdhelper::ByteArrayTuple cipher =
        rdhelper::EncryptByteArrayWithPadding(plain, rdhelper::CStorageEncrypted::KeyForName(key));
    return rdhelper::ByteBuffer(cipher.data.get(), cipher.length).ToBase64();
}

// The incoming side's user settings file, in the home a program of the test runs in, holding the
// fixed session password. The program makes the password's verifier from it at start.
inline void WriteFixedSessionPassword(const std::filesystem::path& home, const std::wstring& password, uid_t user)
{
    const std::wstring key = rdgui::CServerGUI::kFixedPassword;
    const std::string data = FixedSessionPasswordData(password);
    const std::filesystem::path folder = home / "config" / "rondelmark";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "com.rondelmark.Rondelmark10.plist", std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>"
        << std::string(key.begin(), key.end()) << "</key>\n\t<data>" << data << "</data>\n</dict>\n</plist>\n";
    GiveToUser(home / "config", user);
}

// The controlling side's copy of its decoded frames: the arguments that ask for it, and where it
// lies in the program's home (its user's cache folder).
constexpr const char* kDecodedFrameFileName = "decoded-frame.pam";
inline std::vector<std::string> DecodedFrameCopyArguments() { return {"-DecodedFrameFile", kDecodedFrameFileName}; }
inline std::filesystem::path DecodedFrameCopy(const std::filesystem::path& home)
{
    return home / ".cache" / "rondelmark" / kDecodedFrameFileName;
}

// The log lines that a process wrote ("<time> <pid> <thread> …"), in order.
inline std::vector<std::string> LinesOfProcess(const std::vector<std::string>& lines, pid_t pid)
{
    std::vector<std::string> own;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string date, time, number;
        if (words >> date >> time >> number && number == std::to_string(pid))
            own.push_back(line);
    }
    return own;
}

// The lines of one process in the log of its home, which other processes there write too.
inline std::vector<std::string> OwnLines(const ProgramProcess& process)
{
    return LinesOfProcess(process.LogLines(), process.Pid());
}

// The index of the first line that holds the text; the line count when none does.
inline std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& text)
{
    return std::size_t(std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
                       lines.begin());
}

// Both sides' logs and the controlling side's output, for a failure's message.
inline std::string BothLogs(const ProgramProcess& incoming, const ProgramProcess& controlling)
{
    return "A:\n" + FileText(incoming.LogFile()) + "\n----\nB:\n" + FileText(controlling.LogFile()) +
           "\n----\nB's output:\n" + controlling.Output();
}

// The controlling side's stdout line that ends its login, once there is one after `from`
// characters of its output; empty when the program ended without one.
inline std::string LoginEnd(ProgramProcess& controlling, std::size_t from = 0)
{
    std::string end;
    Eventually(
        [&] {
            const std::string output = controlling.Output();
            for (const char* marker : {"rondelmark: logged in to ", "rondelmark: login to "})
                if (const auto at = output.find(marker, from); at != std::string::npos) {
                    end = output.substr(at, output.find('\n', at) - at);
                    return true;
                }
            return !controlling.Running();
        },
        ProgramProcess::kWaitLimit);
    return end;
}

// What follows the marker in the first line that holds it; nothing when no line does.
inline std::optional<std::string> TextAfter(const std::vector<std::string>& lines, const std::string& marker)
{
    for (const std::string& line : lines)
        if (const auto at = line.find(marker); at != std::string::npos)
            return line.substr(at + marker.size());
    return std::nullopt;
}

// What follows the marker in the first line from index `from` on that holds it.
inline std::optional<std::string> TextAfterFrom(const std::vector<std::string>& lines, const std::string& marker,
                                                std::size_t from)
{
    return TextAfter(std::vector<std::string>(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end()),
                     marker);
}

// "Decoded frame N: WxH crc32=…" of frame N, as both ends log it: the text from "Decoded frame"
// on, empty when no line has it.
inline std::string DecodedFrameLine(const std::vector<std::string>& lines, uint32_t frame)
{
    const std::string marker = "Decoded frame " + std::to_string(frame) + ": ";
    const std::optional<std::string> rest = TextAfter(lines, marker);
    return rest ? marker + *rest : std::string();
}

// The desktop process that the incoming side's program started itself, known by the process ID
// that the program's log names. It shares the program's log and output; the program reaps it.
class StartedDesktop {
public:
    StartedDesktop(const ProgramProcess& program, pid_t pid) : m_program(&program), m_pid(pid) {}

    pid_t Pid() const { return m_pid; }
    std::vector<std::string> LogLines() const { return m_program->LogLines(); }
    std::filesystem::path LogFile() const { return m_program->LogFile(); }
    // Until it has ended and been reaped.
    bool Running() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    }
    // Its argument vector, program first, once it runs the desktop program: the network side logs
    // the start before the child's exec is done, and until then the child shows its parent's
    // words, or none while the exec runs. Empty once it has gone.
    std::vector<std::string> CommandLine() const
    {
        std::vector<std::string> words;
        Eventually(
            [&] {
                words.clear();
                std::ifstream in("/proc/" + std::to_string(m_pid) + "/cmdline", std::ios::binary);
                for (std::string word; std::getline(in, word, '\0');)
                    words.push_back(word);
                return (!words.empty() && std::filesystem::path(words[0]).filename() == "rondelmark-desktop") ||
                       !Running();
            },
            ProgramProcess::kWaitLimit);
        return words;
    }
    // One still running then is reported (see StuckProgramReport.h).
    bool WaitForExit() const
    {
        if (Eventually([&] { return !Running(); }, ProgramProcess::kWaitLimit))
            return true;
        ReportStuckProgram("the desktop process of " + m_program->Home().filename().string() + ": still running " +
                               std::to_string(ProgramProcess::kWaitLimit.count()) + " s after the wait for its end began",
                           m_pid, true, m_program->Home(), {m_program->LogFile()});
        return false;
    }
    // SIGTERM, as a session's end sends it; true once it has gone.
    bool Stop() const { return ::kill(m_pid, SIGTERM) == 0 && WaitForExit(); }

private:
    const ProgramProcess* m_program;
    pid_t m_pid;
};

inline std::vector<std::string> OwnLines(const StartedDesktop& desktop)
{
    return LinesOfProcess(desktop.LogLines(), desktop.Pid());
}

// Lines of the desktop process, where one was started, that hold the text.
inline std::size_t DesktopLinesWith(const std::optional<StartedDesktop>& desktop, const std::string& text)
{
    if (!desktop)
        return 0;
    const std::vector<std::string> own = OwnLines(*desktop);
    return std::size_t(std::count_if(own.begin(), own.end(),
                                     [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The desktop process has linked back to the network side; `logs()` tells a failure what was logged.
template <typename Logs>
void WaitForDesktopLink(const StartedDesktop& desktop, Logs logs)
{
    ASSERT_TRUE(Eventually(
        [&] {
            // One reading of the log: a line written between two readings is no line found.
            const std::vector<std::string> own = OwnLines(desktop);
            return IndexOf(own, "rondelmark-desktop: linked to the network side as process type 4") < own.size();
        },
        ProgramProcess::kWaitLimit))
        << logs();
}

// The desktop process that the program started after the first `from` lines of its log, once it
// has linked back: the program's log names its process ID, and it was started with the four
// arguments "-IPCport <the program's port> -Module <module word>" (the program's default edition,
// the quick-support one, is "OV").
inline void WaitForStartedDesktop(const ProgramProcess& incoming, std::optional<StartedDesktop>& desktop,
                                  std::size_t from = 0, const std::string& module = "OV")
{
    const std::string marker = "Desktop process started, PID=";
    std::optional<std::string> pid;
    ASSERT_TRUE(Eventually(
        [&] {
            const std::vector<std::string> lines = incoming.LogLines();
            if (lines.size() > from)
                pid = TextAfterFrom(lines, marker, from);
            return pid.has_value();
        },
        ProgramProcess::kWaitLimit))
        << FileText(incoming.LogFile());
    desktop.emplace(incoming, pid_t(std::stol(*pid)));
    const std::vector<std::string> words = desktop->CommandLine();
    ASSERT_EQ(words.size(), 5u) << FileText(incoming.LogFile());
    EXPECT_EQ(std::filesystem::path(words[0]).filename(), "rondelmark-desktop");
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()),
              (std::vector<std::string>{"-IPCport", std::to_string(incoming.IpcPort()), "-Module", module}));
    WaitForDesktopLink(*desktop, [&] { return FileText(incoming.LogFile()); });
}

// The desktop process's account of one frame it sent: the tiles of each coding.
struct SentFrame {
    uint32_t tiles = 0;
    // "solid", "two-colour", "palette", "planar", "jpeg" to their tile indexes.
    std::map<std::string, std::vector<unsigned short>> kinds;

    std::vector<unsigned short> AllTiles() const
    {
        std::vector<unsigned short> all;
        for (const auto& [kind, indexes] : kinds)
            all.insert(all.end(), indexes.begin(), indexes.end());
        std::sort(all.begin(), all.end());
        return all;
    }
    // The coding of every tile as the screen stands after a later frame: the later frame's for
    // the tiles it carried, this one's for the rest.
    SentFrame Then(const SentFrame& later) const
    {
        const std::vector<unsigned short> resent = later.AllTiles();
        SentFrame now = later;
        for (const auto& [kind, indexes] : kinds)
            for (const unsigned short tile : indexes)
                if (!std::binary_search(resent.begin(), resent.end(), tile))
                    now.kinds[kind].push_back(tile);
        now.tiles = uint32_t(now.AllTiles().size());
        return now;
    }
};

inline std::optional<SentFrame> FindSentFrame(const std::vector<std::string>& lines, uint32_t frame)
{
    const std::optional<std::string> rest = TextAfter(
        lines, "DesktopScreenSender: frame " + std::to_string(frame) + " sent as a tile-array update of ");
    if (!rest)
        return std::nullopt;
    SentFrame sent;
    std::istringstream words(*rest);
    std::string word;
    words >> sent.tiles >> word; // "tiles:"
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        std::vector<unsigned short>& indexes = sent.kinds[word.substr(0, equals)];
        std::istringstream list(word.substr(equals + 1));
        for (std::string index; std::getline(list, index, ',');)
            if (index != "-")
                indexes.push_back(static_cast<unsigned short>(std::stoul(index)));
    }
    return sent;
}

// A screen twice as wide as the test picture, which stands at its left, so that the host panel,
// which comes up with the session at the screen's top right, stands beside the picture, not over it.
struct ScreenBesideThePanel {
    static constexpr uint32_t kColumns = 2 * ScreenPicture::kColumns;

    // The screen's size, as Xvfb takes it.
    static std::string Size()
    {
        return std::to_string(kColumns * ScreenPicture::kTile) + "x" + std::to_string(ScreenPicture::kHeight) + "x24";
    }

    // How the desktop process coded the picture's tiles, numbered as the picture numbers them.
    static SentFrame PictureTiles(const SentFrame& screen)
    {
        SentFrame picture;
        for (const auto& [kind, tiles] : screen.kinds) {
            std::vector<unsigned short>& own = picture.kinds[kind];
            for (const unsigned short tile : tiles)
                if (tile % kColumns < ScreenPicture::kColumns)
                    own.push_back(static_cast<unsigned short>(tile / kColumns * ScreenPicture::kColumns + tile % kColumns));
        }
        picture.tiles = uint32_t(picture.AllTiles().size());
        return picture;
    }
};

// The controlling side's copy of its last decoded frame (a PAM image with "# frame N").
struct FrameImage {
    uint32_t frame = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, row by row

    uint32_t At(uint32_t x, uint32_t y) const { return pixels[std::size_t(y) * width + x]; }
};

inline std::optional<FrameImage> ReadFrameImage(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    FrameImage image;
    std::string line;
    bool ended = false;
    while (!ended && std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "WIDTH")
            words >> image.width;
        else if (word == "HEIGHT")
            words >> image.height;
        else if (word == "#" && words >> word && word == "frame")
            words >> image.frame;
        ended = word == "ENDHDR";
    }
    if (!ended || image.width == 0 || image.height == 0)
        return std::nullopt;
    std::vector<char> bytes(std::size_t(image.width) * image.height * 4);
    if (!in.read(bytes.data(), std::streamsize(bytes.size())))
        return std::nullopt;
    image.pixels.resize(std::size_t(image.width) * image.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint32_t(uint8_t(bytes[4 * i])) << 16 | uint32_t(uint8_t(bytes[4 * i + 1])) << 8 |
                          uint32_t(uint8_t(bytes[4 * i + 2]));
    return image;
}

// The copy of frame `frame` in the home, once it holds that frame (or a later one: then nothing).
inline std::optional<FrameImage> WaitForFrameCopy(const std::filesystem::path& home, uint32_t frame)
{
    std::optional<FrameImage> image;
    Eventually(
        [&] {
            image = ReadFrameImage(DecodedFrameCopy(home));
            return image && image->frame >= frame;
        },
        ProgramProcess::kWaitLimit);
    return image && image->frame == frame ? image : std::nullopt;
}

// A picture of P's screen, as a test reads it or expects it: 0x00RRGGBB at a point of the screen.
using ScreenPixels = std::function<uint32_t(uint32_t x, uint32_t y)>;

// The test picture, before (changed false) or after the change.
inline ScreenPixels PictureOf(bool changed)
{
    return [changed](uint32_t x, uint32_t y) { return ScreenPicture::Pixel(x, y, changed); };
}

// The PSNR of one tile of the pixels against the expected ones; 99 dB when they are equal.
inline double TilePsnr(const ScreenPixels& at, const ScreenPixels& expected, unsigned short tile)
{
    const uint32_t left = tile % ScreenPicture::kColumns * ScreenPicture::kTile;
    const uint32_t top = tile / ScreenPicture::kColumns * ScreenPicture::kTile;
    double sum = 0;
    for (uint32_t y = top; y < top + ScreenPicture::kTile; ++y)
        for (uint32_t x = left; x < left + ScreenPicture::kTile; ++x) {
            const uint32_t pixel = at(x, y), wanted = expected(x, y);
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = double(pixel >> shift & 0xFF) - double(wanted >> shift & 0xFF);
                sum += d * d;
            }
        }
    const double mse = sum / (3.0 * ScreenPicture::kTile * ScreenPicture::kTile);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// How the pixels differ from the expected ones, tile by tile, by the coding the desktop process
// reported for each tile: the lossless codings exactly, JPEG within kMinJpegPsnr. One line per
// tile that is off; empty when every tile holds what it should.
inline std::vector<std::string> TileMismatches(const ScreenPixels& at, const ScreenPixels& expected,
                                               const SentFrame& sent)
{
    std::vector<std::string> off;
    for (const auto& [kind, tiles] : sent.kinds)
        for (const unsigned short tile : tiles) {
            const double psnr = TilePsnr(at, expected, tile);
            const bool good = kind == "jpeg" ? psnr >= ScreenPicture::kMinJpegPsnr : psnr == 99.0;
            if (!good)
                off.push_back(kind + " tile " + std::to_string(tile) + ": " + std::to_string(psnr) + " dB");
        }
    return off;
}

inline std::vector<std::string> TileMismatches(const FrameImage& image, const SentFrame& sent, bool changed)
{
    if (image.width != ScreenPicture::kWidth || image.height != ScreenPicture::kHeight)
        return {"the image is " + std::to_string(image.width) + "x" + std::to_string(image.height)};
    return TileMismatches([&](uint32_t x, uint32_t y) { return image.At(x, y); }, PictureOf(changed), sent);
}

// The desktop process logged the partner in once it proved the session password by SRP, against
// the verifier the process holds.
inline void ExpectLoggedInBySrp(const StartedDesktop& desktop)
{
    const char* loggedInLine = "logged in for remote control";
    ASSERT_TRUE(Eventually(
        [&] {
            const std::vector<std::string> own = OwnLines(desktop);
            return IndexOf(own, loggedInLine) < own.size();
        },
        ProgramProcess::kWaitLimit))
        << FileText(desktop.LogFile());
    const std::vector<std::string> loggedIn = OwnLines(desktop);
    EXPECT_LT(IndexOf(loggedIn, "the partner proved the stored password by SRP"), IndexOf(loggedIn, loggedInLine))
        << FileText(desktop.LogFile());
}

// The frame went as a tile-array update that both ends decoded to the same frame, and the
// controlling side's copy of it holds the picture: the lossless tiles exactly, the JPEG ones close.
inline void ExpectFrameAgrees(ProgramProcess& controlling, const StartedDesktop& desktop, uint32_t frame,
                              const SentFrame& screen, bool changed)
{
    const std::string decoded = DecodedFrameLine(controlling.LogLines(), frame);
    ASSERT_FALSE(decoded.empty()) << FileText(controlling.LogFile());
    EXPECT_EQ(DecodedFrameLine(OwnLines(desktop), frame), decoded) << FileText(desktop.LogFile());
    EXPECT_NE(decoded.find(": " + std::to_string(ScreenPicture::kWidth) + "x" +
                           std::to_string(ScreenPicture::kHeight) + " crc32="),
              std::string::npos)
        << decoded;
    const std::optional<FrameImage> image = WaitForFrameCopy(controlling.Home(), frame);
    ASSERT_TRUE(image) << FileText(controlling.LogFile());
    EXPECT_EQ(TileMismatches(*image, screen, changed), std::vector<std::string>{});
}

// What the desktop process (which shares the incoming side's log) sent as the frame, once the
// controlling side decoded it. The desktop process logs its own decoding of a frame after the
// frame's line, and may do so after the partner's, so both are waited for.
inline void WaitForSentFrame(ProgramProcess& incoming, ProgramProcess& controlling, const StartedDesktop& desktop,
                             uint32_t frame, std::optional<SentFrame>& sent)
{
    ASSERT_TRUE(controlling.WaitForLog("Decoded frame " + std::to_string(frame) + ": "))
        << BothLogs(incoming, controlling);
    ASSERT_TRUE(Eventually([&] { return !DecodedFrameLine(OwnLines(desktop), frame).empty(); },
                           ProgramProcess::kWaitLimit))
        << FileText(desktop.LogFile());
    sent = FindSentFrame(OwnLines(desktop), frame);
    ASSERT_TRUE(sent) << FileText(desktop.LogFile());
}

// The first frame: every tile, JPEG for the photo, solid or palette for others.
inline void ExpectWholeFirstFrame(const SentFrame& first, const StartedDesktop& desktop)
{
    EXPECT_EQ(first.AllTiles(), (std::vector<unsigned short>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}))
        << FileText(desktop.LogFile());
    EXPECT_FALSE(first.kinds.at("jpeg").empty()) << FileText(desktop.LogFile());
    EXPECT_FALSE(first.kinds.at("solid").empty() && first.kinds.at("palette").empty()) << FileText(desktop.LogFile());
}

// A change drawn after the first frame goes alone, and both ends still agree.
inline void ExpectChangeGoesAlone(XvfbScreen& drawing, ProgramProcess& incoming, ProgramProcess& controlling,
                                  const StartedDesktop& desktop, const SentFrame& first)
{
    ScreenPicture::DrawChange(drawing);
    std::optional<SentFrame> second;
    ASSERT_NO_FATAL_FAILURE(WaitForSentFrame(incoming, controlling, desktop, 2, second));
    EXPECT_EQ(second->AllTiles(), std::vector<unsigned short>{ScreenPicture::kChangedTile})
        << FileText(desktop.LogFile());
    ASSERT_NO_FATAL_FAILURE(ExpectFrameAgrees(controlling, desktop, 2, first.Then(*second), true));
}

// The lines of a program's terminal that hold the text, from the `from`th on, once there are
// `count` of them (or the wait ran out).
inline std::vector<std::string> TerminalLines(ProgramProcess& program, const std::string& text, std::size_t count = 0,
                                              std::size_t from = 0)
{
    const auto found = [&] {
        std::vector<std::string> lines;
        std::istringstream in(program.Output());
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    Eventually([&] { return found().size() >= count; }, ProgramProcess::kWaitLimit);
    const std::vector<std::string> lines = found();
    return std::vector<std::string>(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end());
}

// The stop's line is the last of the program's terminal.
inline void ExpectStopLineLast(ProgramProcess& program)
{
    const std::vector<std::string> lines = TerminalLines(program, "");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "rondelmark: offline, stopped by signal 15") << program.Output();
}

} // namespace rdtest
