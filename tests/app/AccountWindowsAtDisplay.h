// Two programs signed in to accounts, each on an Xvfb of its own, as a person sees and uses their
// account windows: accounts that hold each other as contacts, the programs' sign-in arguments, the
// contacts window compared with its offscreen reference, the sign-in and two-factor windows typed
// into, the book the server now holds, and the text a person selected or copied at a display.
#pragma once

#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/FakeAccountServer.h"
#include "support/PpmPicture.h"
#include "ui/qt/account/QtContactsWindow.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace rdtest::accountwindows {

namespace fs = std::filesystem;
using Window = rdgui::QtContactsWindow;

// The two accounts the fake account server holds in these tests.
constexpr uint32_t kOneId = 4711;
constexpr const char* kOneName = "one@example.test";
constexpr const wchar_t* kOnePassword = L"first account's password";
constexpr uint32_t kTwoId = 4712;
constexpr const char* kTwoName = "two@example.test";
constexpr const wchar_t* kTwoPassword = L"second account's password";

// The sign-in and two-factor windows' titles, as their headers give them (those headers include
// Qt, which the program's tests are not built with).
constexpr const char* kSignInTitle = "Sign In";
// The same window while an account is signed in.
constexpr const char* kAccountTitle = "Account";
// A refusal with the server's text is told once, in the sign-in's own error box.
constexpr const char* kSignInRefusalTitle = "Error";
constexpr const char* kTwoFactorTitle = "Two-Factor Authentication";
// Per channel, for the fonts' antialiasing on one display and the other; a few stray pixels.
constexpr int kTolerance = 48;
constexpr std::size_t kStrayPixels = 40;


inline std::vector<uint8_t> Bytes(const rdhelper::ByteBuffer& buffer)
{
    const rdhelper::ByteArrayTuple tuple = buffer.GetTuple();
    return {tuple.data.get(), tuple.data.get() + tuple.length};
}

inline std::string Utf8(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

// A V2 account with a group (its key made with the account's own encryption) holding the other
// account as a contact.
inline FakeAccountServer::Account MakeAccount(uint32_t id, const char* name, const std::wstring& password,
                                              uint32_t groupId, const std::wstring& groupName, uint32_t contactId,
                                              uint32_t contactAccount, const std::wstring& contactName)
{
    FakeAccountServer::Account a;
    a.id = id;
    a.name = rdhelper::Utf8ToWString(name);
    a.flags = rdgui::CBListRoot::kAccountFlagGroupKeys;
    FakeAccountServer::SetPassword(a, password);
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(password, 0);
    a.wrappedAccountKey = Bytes(keys.accountKeyByPassword);
    rdencrypt::BuddyDataEncryption encryption(password);
    encryption.SetAccountKey(keys.accountKeyByPassword);
    rdgui::tGroupRecord group;
    group.groupId = groupId;
    group.name = groupName;
    group.groupKey = encryption.CreateGroupKey(groupId).GetTuple();
    a.groups.push_back(group);
    rdgui::tBuddyRecord contact;
    contact.BuddyId = contactId;
    contact.GroupId = groupId;
    contact.AccountId = contactAccount;
    contact.BuddyAlias = contactName;
    a.buddies.push_back(contact);
    return a;
}

// A program that signs in to the account at its start, with its password from the file (a
// SessionPasswordFile's), beside whatever takes it online.
inline std::vector<std::string> SignedInArguments(const char* name, const fs::path& passwordFile)
{
    // The most detailed log: it names each buddy command the list takes.
    return {"-Log_Level", "0", "-AccountLoginName", name, "-AccountPasswordFile", passwordFile.string()};
}

// Online through the peers; with a name, signing in to that account at the start.
inline std::vector<std::string> SignInArguments(const rdtest::RoutedPeers& peers, const char* lanPort,
                                                const char* name, const std::vector<std::string>& files)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort);
    arguments.insert(arguments.end(), {"-Log_Level", "0"});
    if (name)
        arguments.insert(arguments.end(), {"-AccountLoginName", name});
    arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
}

inline bool Says(ProgramProcess& program, const std::string& line)
{
    return rdtest::Eventually(
        [&] { return program.Output().find(line + "\n") != std::string::npos || !program.Running(); },
        ProgramProcess::kWaitLimit) &&
           program.Output().find(line + "\n") != std::string::npos;
}

// How often the program's log names a computer-state push that reached it.
inline std::size_t StatePushes(ProgramProcess& program)
{
    const std::string log = FileText(program.LogFile());
    const std::string line = "::ReceivedCmdBuddy(): CC=3 CT=9\n";
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
    return count;
}

inline fs::path BuiltTool(const char* name) { return fs::path(RD_PROGRAM_PATH).parent_path() / name; }

inline bool WindowShown(const std::string& display, const std::string& title)
{
    return rdtest::Eventually(
        [&] {
            return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, display) ==
                   0;
        },
        ProgramProcess::kWaitLimit);
}

inline bool WindowGone(const std::string& display, const std::string& title)
{
    return rdtest::Eventually(
        [&] {
            return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, display) !=
                   0;
        },
        ProgramProcess::kWaitLimit);
}

// The contacts window drawn offscreen with these rows (contacts_window_picture's arguments).
inline std::optional<rdtest::PpmPicture> Reference(const fs::path& file, std::vector<std::string> rows)
{
    rows.insert(rows.begin(), {BuiltTool("contacts_window_picture").string(), "--out", file.string()});
    if (rdtest::RunOnDisplay(rows, "") != 0)
        return std::nullopt;
    return rdtest::ReadPpm(file);
}

// The display's contacts window comes to look like the reference within the limit; with
// RD_KEEP_PICTURES naming a folder, the last screenshot and the reference are copied there.
inline bool LooksLike(const std::string& display, const fs::path& folder, const std::string& name,
                      const std::vector<std::string>& rows, std::chrono::seconds limit, std::size_t& differing)
{
    const auto reference = Reference(folder / (name + "-reference.ppm"), rows);
    if (!reference)
        return false;
    const fs::path shot = folder / (name + "-screenshot.ppm");
    const bool alike = rdtest::Eventually(
        [&] {
            differing = ~std::size_t(0);
            if (rdtest::RunOnDisplay({BuiltTool("window_picture").string(), "--display", display, "--name",
                                      Window::kTitle, "--out", shot.string()},
                                     display) != 0)
                return false;
            const auto picture = rdtest::ReadPpm(shot);
            differing = picture ? rdtest::DifferingPixels(*picture, *reference, kTolerance) : differing;
            return differing <= kStrayPixels;
        },
        limit);
    if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
        std::error_code ec;
        fs::copy(folder, keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    }
    return alike;
}

// xdotool's words, run one after the other on the display.
inline void Run(const std::string& display, const std::vector<std::vector<std::string>>& steps)
{
    for (std::vector<std::string> step : steps) {
        step.insert(step.begin(), "xdotool");
        ASSERT_EQ(rdtest::RunOnDisplay(step, display), 0) << step[1] << " " << (step.size() > 2 ? step[2] : "");
    }
}

inline void Focus(const std::string& display, const std::string& title)
{
    Run(display, {{"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync", "%1"}});
}


// A click into the contacts window below its rows takes the selection away that a row's menu
// left, and the pointer then stands off the rows, so that no row is drawn as under it.
inline void Unselect(const std::string& display)
{
    Focus(display, Window::kTitle);
    Run(display, {{"search", "--onlyvisible", "--name", std::string("^") + Window::kTitle + "$", "mousemove",
                   "--window", "%1", "--sync", std::to_string(Window::kWidth / 2),
                   std::to_string(Window::kHeight - 20), "click", "1"}});
}

// The book the server now holds (the fake master writes it when told).
inline std::optional<FakeAccountServer::Account> HeldAccount(rdtest::RoutedPeers& peers, const fs::path& bookFile,
                                                             uint32_t id)
{
    const fs::path now = bookFile.string() + ".now";
    std::error_code ec;
    fs::remove(now, ec);
    if (!peers.master.Signal(SIGRTMIN + 3) ||
        !rdtest::Eventually([&] { return fs::exists(now); }, ProgramProcess::kWaitLimit))
        return std::nullopt;
    for (const FakeAccountServer::Account& account : FakeAccountServer::ReadBook(FileText(now)))
        if (account.id == id)
            return account;
    return std::nullopt;
}

inline std::string Localized(const char* key)
{
    return Utf8(GetLocalizedWString(rdhelper::Utf8ToWString(key)));
}

// The person at the display opens the account window through the main window's menu (Sign In…
// is the application menu's fourth entry that works); it comes up under the title given, the
// sign-in's signed out and the account's own signed in.
inline void OpenTheAccountWindow(const std::string& display, const std::string& title)
{
    const std::string main = std::string("^") + rdgui::QtMainWindowView::kTitle + "$";
    Run(display, {{"search", "--sync", "--onlyvisible", "--name", main, "windowfocus", "--sync", "%1"},
                  {"search", "--onlyvisible", "--name", main, "mousemove", "--window", "%1", "--sync", "40", "20",
                   "click", "3", "mousemove", "790", "590"}});
    for (const char* key : {"Down", "Down", "Right", "Down", "Down", "Down", "Return"})
        Run(display, {{"sleep", "0.3", "key", key}});
    ASSERT_TRUE(WindowShown(display, title));
    Focus(display, title);
}

// The sign-in window so, the account's name and password, Return.
inline void SignInThroughTheWindow(const std::string& display, const std::string& name,
                                   const std::string& password)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheAccountWindow(display, kSignInTitle));
    Run(display, {{"key", "ctrl+a"}, {"type", "--delay", "20", name}, {"key", "Tab"}, {"key", "ctrl+a"},
                  {"type", "--delay", "20", password}, {"key", "Return"}});
}

// Signed in, the account window so, and its Sign Out button (where the focus starts) pressed
// with the space bar; the window closes once the server has signed the account out.
inline void SignOutThroughTheWindow(const std::string& display)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheAccountWindow(display, kAccountTitle));
    Run(display, {{"sleep", "0.3", "key", "space"}});
    ASSERT_TRUE(WindowGone(display, kAccountTitle));
}

// The person changes the own account picture: the account properties through the main window's
// menu (its sixth entry that works), "Change picture…" (before the display name in the focus
// chain), the image file's path typed into the file panel, Return.
inline void ChoosePictureThroughTheWindow(const std::string& display, const fs::path& file)
{
    constexpr const char* kPropertiesTitle = "Account Properties";
    constexpr const char* kPanelTitle = "Choose your new account picture.";
    const std::string main = std::string("^") + rdgui::QtMainWindowView::kTitle + "$";
    Run(display, {{"search", "--sync", "--onlyvisible", "--name", main, "windowfocus", "--sync", "%1"},
                  {"search", "--onlyvisible", "--name", main, "mousemove", "--window", "%1", "--sync", "40", "20",
                   "click", "3", "mousemove", "790", "590"}});
    for (const char* key : {"Down", "Down", "Right", "Down", "Down", "Down", "Down", "Down", "Return"})
        Run(display, {{"sleep", "0.3", "key", key}});
    ASSERT_TRUE(WindowShown(display, kPropertiesTitle));
    Focus(display, kPropertiesTitle);
    Run(display, {{"sleep", "0.3", "key", "shift+Tab"}, {"key", "space"}});
    ASSERT_TRUE(WindowShown(display, kPanelTitle));
    Focus(display, kPanelTitle);
    Run(display, {{"sleep", "0.3", "key", "ctrl+a"}, {"type", "--delay", "10", file.string()}, {"key", "Return"}});
    ASSERT_TRUE(WindowGone(display, kPanelTitle));
}

// Pixels within `tolerance` (per channel) of the colour in row N of the display's contacts
// window, whose screenshot goes to `shot`; with RD_KEEP_PICTURES naming a folder, it is copied there.
inline std::size_t RowPixels(const std::string& display, const fs::path& shot, int row, uint32_t colour, int tolerance)
{
    if (rdtest::RunOnDisplay({BuiltTool("window_picture").string(), "--display", display, "--name", Window::kTitle,
                              "--out", shot.string()},
                             display) != 0)
        return 0;
    if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
        std::error_code ec;
        fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing, ec);
    }
    const auto picture = rdtest::ReadPpm(shot);
    if (!picture)
        return 0;
    const auto near = [&](uint32_t a) {
        for (const int shift : {16, 8, 0})
            if (std::abs(int(a >> shift & 0xff) - int(colour >> shift & 0xff)) > tolerance)
                return false;
        return true;
    };
    std::size_t count = 0;
    const int top = Window::kViewTop + row * Window::kRowHeight;
    for (int y = top; y < std::min(top + Window::kRowHeight, int(picture->height)); ++y)
        for (int x = 0; x < int(picture->width); ++x)
            count += near(picture->Rgb(x, y));
    return count;
}

// Once the two-factor window shows: the code typed and Return, or Escape without one.
inline void AnswerTheCode(const std::string& display, const std::optional<std::string>& code)
{
    ASSERT_TRUE(WindowShown(display, kTwoFactorTitle));
    Focus(display, kTwoFactorTitle);
    if (code)
        Run(display, {{"type", "--delay", "20", *code}, {"key", "Return"}});
    else
        Run(display, {{"key", "Escape"}});
    ASSERT_TRUE(WindowGone(display, kTwoFactorTitle));
}

inline std::size_t Count(const std::string& text, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// The text of the display's selection (the clipboard's with `clipboard`), as a paste would take
// it; empty when nobody holds one.
inline std::string SelectionText(const std::string& display, const fs::path& scratch, bool clipboard)
{
    const fs::path file = scratch / "selection.txt";
    std::error_code ec;
    fs::remove(file, ec);
    std::vector<std::string> words = {BuiltTool("selection_text").string(), "--display", display, "--out",
                                      file.string()};
    if (clipboard)
        words.push_back("--clipboard");
    return RunOnDisplay(words, display) == 0 ? FileText(file) : std::string();
}

// The text of a message box as a person copies it: a triple click on its text (right of its
// picture, below the top margin) selects it, Ctrl+C copies it. `findWindow` is a shell command
// that prints the box's window ID; empty while there is none. The three clicks go at once:
// clicks of separate tries came together into a double or triple click only when the machine
// was quick.
inline std::string CopiedBoxText(const std::string& display, const std::string& findWindow, const fs::path& scratch)
{
    const std::string box = "w=$(" + findWindow + "); [ -n \"$w\" ] && " +
                            "xdotool windowfocus --sync $w mousemove --window $w 110 26 click --repeat 3 --delay 60 1 key ctrl+c";
    if (RunOnDisplay({"sh", "-c", box}, display) != 0)
        return {};
    return SelectionText(display, scratch, true);
}

} // namespace rdtest::accountwindows

#endif
