// The side panels of a remote-control session between two built programs, as the people at them see
// them: A on the X display P, B on S, stand-alone through the fake master and router. Each side
// opens the audio conference, whose frame its panel shows, A's below the participants' frame that
// lists B; the person at A drags the conference's frame out of
// A's host panel onto P's desktop, where it opens in a window of its own, and B's view of P shows
// the desktop behind that window, not the window: A's desktop process leaves it out of the capture.
// B's toolbar opens the session's chat; B's hello opens A's chat, and A's answer reaches B's.
#include "app/PanelChatAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/ClientTextHelpers.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PpmPicture.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && \
    defined(RD_TEST_XCLIENT_PATH)

namespace sidepanelendtoendtest {
namespace {

using PanelRun = rdtest::StandAloneRemoteControlRun;
using Scenario = rdtest::RemoteControlScenario<PanelRun>;
using Screen = rdtest::ScreenPictureAtDisplay;
using rdtest::Box;
using rdtest::Eventually;
using rdtest::ProgramProcess;

constexpr const char* kPassword = "panels 6120";
constexpr const char* kAudioConference = "Audio conference";

// The panel's layout: its width, the empty panel's height, where its column of widget frames starts
// (below the header, right of the minimise strip), a frame's header height, and the bar's second
// button (the audio conference's) by its middle.
constexpr int kPanelWidth = 281, kEmptyPanelHeight = 121, kColumnX = 26, kColumnY = 92, kFrameHeader = 27;
// Rows of a frame's header above its title's letters.
constexpr int kFrameHeaderBand = 4;
constexpr int kAudioButtonX = 4 + 30 + 14, kAudioButtonY = 92 - 32 + 16;
// The header's banner right of the logo: the panel's name in its first row, the partner's line in
// the second, left of the close-all button.
constexpr int kBannerX = 56, kBannerRight = 281 - 28 - 16, kNameTop = 8, kPartnerTop = 32, kPartnerBottom = 48;

std::optional<rdtest::PpmPicture> Shot(const std::string& display, const rdtest::ScratchFolder& folder,
                                       const std::string& name)
{
    const auto file = folder.Path() / (name + ".ppm");
    auto shot = Screen::Screenshot(display, file);
    rdtest::KeepPicture(file);
    return shot;
}

// The panel shows a widget's frame at the top of its column: the panel is taller than an empty one
// by a header at least, and most of a row of the header's top band, above its title and its menu
// button's icon, has the header's own colour. The header's middle row runs through the title's
// letters and, when the frame fits the column, the menu button's icon.
// A session's control panel on the display, by its title.
std::optional<Box> ControlPanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

// How the desktop process coded each tile of the screen as it stands: every frame sent so far over
// the ones before.
std::optional<rdtest::SentFrame> CodedScreen(const rdtest::StartedDesktop& desktop)
{
    const std::vector<std::string> own = rdtest::OwnLines(desktop);
    std::optional<rdtest::SentFrame> screen = rdtest::FindSentFrame(own, 1);
    for (uint32_t number = 2; screen; ++number) {
        const std::optional<rdtest::SentFrame> frame = rdtest::FindSentFrame(own, number);
        if (!frame)
            break;
        screen = screen->Then(*frame);
    }
    return screen;
}

bool ShowsAFrame(const rdtest::PpmPicture& shot, const Box& panel)
{
    if (panel.height < kEmptyPanelHeight + kFrameHeader)
        return false;
    const int row = panel.y + kColumnY + kFrameHeaderBand, left = panel.x + kColumnX, right = panel.x + panel.width;
    const uint32_t header = shot.Rgb(left + 2, panel.y + kColumnY + 2);
    int same = 0;
    for (int x = left; x < right; ++x)
        same += shot.Rgb(x, row) == header;
    return header != shot.Rgb(panel.x + 2, panel.y + 2) && same >= (right - left) * 3 / 4;
}

// The rows where the frames' headers begin, once the panel shows a frame at all.
std::vector<int> ShownFrameHeaderTops(const rdtest::PpmPicture& shot, const Box& panel)
{
    if (!ShowsAFrame(shot, panel))
        return {};
    return rdtest::PanelFrameHeaderTops(shot, panel);
}

// Pixels of a band of the panel's header that stand out from its background, the band's most
// common colour: the letters of a text it shows.
int TextPixels(const rdtest::PpmPicture& shot, const Box& panel, int top, int bottom)
{
    std::map<uint32_t, int> colours;
    for (int y = panel.y + top; y < panel.y + bottom; ++y)
        for (int x = panel.x + kBannerX; x < panel.x + kBannerRight; ++x)
            ++colours[shot.Rgb(x, y)];
    if (colours.empty())
        return 0;
    const uint32_t background =
        std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    int text = 0;
    for (const auto& [rgb, count] : colours)
        for (const int shift : {0, 8, 16})
            if (std::abs(int(rgb >> shift & 0xff) - int(background >> shift & 0xff)) > 64) {
                text += count;
                break;
            }
    return text;
}

// Pixels of the box (in `a`'s coordinates, the same place less `offset` in `b`) whose colour differs
// by more than `near` in a channel.
int Differing(const rdtest::PpmPicture& a, const Box& box, const rdtest::PpmPicture& b, Screen::Point offset, int near)
{
    int off = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const uint8_t* pa = a.At(x, y);
            const uint8_t* pb = b.At(x - offset.x, y - offset.y);
            for (int channel = 0; channel < 3; ++channel)
                if (std::abs(int(pa[channel]) - int(pb[channel])) > near) {
                    ++off;
                    break;
                }
        }
    return off;
}

// A's picture shown and B's session to A started, in a network namespace of their own; the part
// runs with both, and every program is stopped after it.
void InPanelSession(const std::function<void(PanelRun&, Scenario&)>& part)
{
    rdtest::RunInOwnNetworkNamespace([&](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        PanelRun run(rdtest::kScenarioScreenP, rdtest::kScenarioScreenS, kPassword);
        if (!run.Problem().empty())
            return ns.Skip("no X server for the test: " + run.Problem());
        Scenario scenario(run);
        ASSERT_NO_FATAL_FAILURE(run.Start());
        ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
        ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
        ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
        part(run, scenario);
        scenario.StopAll();
    });
}

TEST(SidePanelEndToEndTest, BothSidePanelsShowTheirFramesAndATornOutWidgetIsLeftOutOfBsView)
{
    InPanelSession([](PanelRun& run, Scenario& scenario) {
        rdtest::ScratchFolder pictures;
        const std::string& p = run.P().Name();
        const std::string& s = run.S().Name();

        // A's host panel at the top right of P, with the participants' frame that lists B; its audio
        // button opens the conference's frame below it.
        std::optional<Box> panelA;
        const Screen::Point audioButton{rdtest::kScenarioWidthP - kPanelWidth + kAudioButtonX, kAudioButtonY};
        ASSERT_TRUE(Eventually(
            [&] { return (panelA = rdtest::WindowAt(p, audioButton)) && panelA->width == kPanelWidth; },
            ProgramProcess::kWaitLimit))
            << "no host panel at the top right of P\n" << run.Logs();
        ASSERT_TRUE(Screen::Click(p, audioButton));
        std::vector<int> headersA;
        EXPECT_TRUE(Eventually(
            [&] {
                panelA = rdtest::WindowAt(p, audioButton);
                const auto shot = Shot(p, pictures, "panel-of-a");
                return panelA && shot && (headersA = ShownFrameHeaderTops(*shot, *panelA)).size() == 2;
            },
            ProgramProcess::kWaitLimit))
            << "A's host panel shows " << headersA.size() << " frames, not the participants' and the conference's; see "
            << pictures.Path() << "\n" << run.Logs();

        // B's toolbar opens the conference too, and B's control panel shows its frame.
        ASSERT_NO_FATAL_FAILURE(scenario.BOpensTheAudioConference());
        std::optional<Box> panelB;
        EXPECT_TRUE(Eventually(
            [&] {
                panelB = ControlPanelOn(s);
                const auto shot = Shot(s, pictures, "panel-of-b");
                return panelB && shot && ShowsAFrame(*shot, *panelB);
            },
            ProgramProcess::kWaitLimit))
            << "B's control panel shows no frame; see " << pictures.Path() << "\n" << run.Logs();
        // B's header names the panel, and the partner below it.
        int name = 0, partner = 0;
        EXPECT_TRUE(Eventually(
            [&] {
                panelB = ControlPanelOn(s);
                const auto shot = Shot(s, pictures, "header-of-b");
                if (!panelB || !shot)
                    return false;
                name = TextPixels(*shot, *panelB, kNameTop, kPartnerTop);
                partner = TextPixels(*shot, *panelB, kPartnerTop, kPartnerBottom);
                return name >= 20 && partner >= 20;
            },
            ProgramProcess::kWaitLimit))
            << name << " pixels of the name, " << partner << " of the partner's line in B's header; see "
            << pictures.Path() << "\n" << run.Logs();

        // The person at A drags the conference frame's header out of the panel and drops it on P's bare
        // desktop, below A's window: it opens there less the point it was taken at.
        ASSERT_TRUE(panelA);
        ASSERT_EQ(headersA.size(), 2u);
        const Screen::Point frame{panelA->x + kColumnX, headersA.back()};
        const Screen::Point press{frame.x + 60, frame.y + kFrameHeader / 2};
        const Screen::Point drop{200, 400};
        const auto before = Shot(p, pictures, "p-before-drop");
        ASSERT_TRUE(before);
        const auto mouse = [&](const std::vector<std::string>& words) {
            std::vector<std::string> command{"xdotool"};
            command.insert(command.end(), words.begin(), words.end());
            return rdtest::RunOnDisplay(command, p);
        };
        ASSERT_EQ(mouse({"mousemove", std::to_string(press.x), std::to_string(press.y), "mousedown", "1"}), 0);
        // Steps past the drag distance start the drag; those that follow carry it to the drop point.
        for (int step = 1; step <= 8; ++step) {
            const int x = press.x + (drop.x - press.x) * step / 8, y = press.y + (drop.y - press.y) * step / 8;
            ASSERT_EQ(mouse({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1"}), 0);
        }
        ASSERT_EQ(mouse({"mousemove", std::to_string(drop.x + 3), std::to_string(drop.y + 3), "sleep", "0.1",
                         "mousemove", std::to_string(drop.x), std::to_string(drop.y), "sleep", "0.2", "mouseup", "1"}),
                  0);
        std::optional<Box> torn;
        ASSERT_TRUE(Eventually([&] { return (torn = rdtest::WindowNamed(p, kAudioConference)).has_value(); },
                               ProgramProcess::kWaitLimit))
            << "no window of the audio conference on P\n" << run.Logs();
        EXPECT_NEAR(torn->x, drop.x - (press.x - frame.x), 1);
        EXPECT_NEAR(torn->y, drop.y - (press.y - frame.y), 1);
        // The pointer leaves the window, so that nothing of it stands where the views are compared.
        ASSERT_EQ(mouse({"mousemove", "700", "560"}), 0);

        // The window's X ID reaches A's desktop process, which leaves that window out.
        EXPECT_TRUE(Eventually([&] { return rdtest::DesktopLinesWith(scenario.Desktop(), "1 windows left out of the screen") > 0; },
                               ProgramProcess::kWaitLimit))
            << run.Logs();

        // B's view shows P's screen, and where the window stands on P the desktop as it was behind
        // it before the drop.
        std::optional<Box> window;
        ASSERT_TRUE(Eventually(
            [&] { return (window = rdtest::WindowAt(s, {4, 4})) && window->width == rdtest::kScenarioWidthP; },
            ProgramProcess::kWaitLimit));
        const Screen::Point view{window->x, window->y + window->height - rdtest::kScenarioHeightP};
        const Box inView{view.x + torn->x, view.y + torn->y, torn->width, torn->height};
        int behind = -1, shown = -1;
        std::vector<std::string> off;
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shotP = Shot(p, pictures, "p-torn-out");
                const auto shotS = Shot(s, pictures, "s-torn-out");
                const auto coded = scenario.Desktop() ? CodedScreen(*scenario.Desktop()) : std::nullopt;
                if (!shotP || !shotS || !coded)
                    return false;
                // P shows the window itself; B's view the desktop behind it.
                shown = Differing(*shotP, *torn, *before, {0, 0}, 16);
                behind = Differing(*shotS, inView, *before, view, 16);
                std::vector<Box> covered{inView};
                if (const auto panel = ControlPanelOn(s))
                    covered.push_back(*panel);
                off = rdtest::ViewMismatches(*shotS, view, *shotP, *coded, false, covered);
                return shown > 0 && behind == 0 && off.empty();
            },
            ProgramProcess::kWaitLimit))
            << shown << " pixels of the window on P, " << behind << " of the view where it stands differ from the "
            << "desktop behind it; " << off.size() << " tiles off elsewhere, first " << (off.empty() ? "" : off.front())
            << "; see " << pictures.Path() << "\n" << run.Logs();
    });
}

// B opens the session's chat from its toolbar and says hello: A's host panel opens its chat with the
// message, under the header that B's own chat gives it, and A's answer shows in B's chat under A's
// ID.
TEST(SidePanelEndToEndTest, BsChatOpenedFromItsToolbarReachesAAndAsAnswerReachesB)
{
    InPanelSession([](PanelRun& run, Scenario& scenario) {
        const rdtest::ScratchFolder scratch;
        const std::string& p = run.P().Name();
        const std::string& s = run.S().Name();
        namespace chat = rdtest::panelchat;

        // Audio/Video's first entry opens B's control panel with the chat's frame.
        ASSERT_NO_FATAL_FAILURE(scenario.BPicksAudioVideoEntry("chat", "Chat", 1));
        std::optional<Box> panelB;
        ASSERT_TRUE(Eventually(
            [&] { return (panelB = chat::PanelOn(s)) && panelB->height > kEmptyPanelHeight + kFrameHeader; },
            ProgramProcess::kWaitLimit))
            << "no chat in B's control panel\n" << run.Logs();
        ASSERT_NO_FATAL_FAILURE(chat::Say(s, "hello"));
        std::string seen;
        ASSERT_TRUE(chat::ConversationShows(s, scratch.Path(), std::regex("^[^\n]+ \\([0-9]{2}:[0-9]{2}\\)\nhello$"),
                                            seen))
            << seen;
        const std::string senderB = seen.substr(0, seen.rfind(" ("));
        EXPECT_TRUE(chat::ConversationShows(p, scratch.Path(), chat::Message(senderB, "hello"), seen))
            << "A's chat shows \"" << seen << "\", not B's hello under \"" << senderB << "\"\n" << run.Logs();

        ASSERT_NO_FATAL_FAILURE(chat::Say(p, "thanks, I see you"));
        const std::string senderA =
            rdhelper::WStringToUtf8(rdclientbase::GroupDigits(rdhelper::Utf8ToWString(run.PartnerOfB())));
        EXPECT_TRUE(chat::ConversationShows(s, scratch.Path(), chat::Message(senderA, "thanks, I see you"), seen))
            << "B's chat shows \"" << seen << "\", not A's answer under \"" << senderA << "\"\n" << run.Logs();
    });
}

} // namespace
} // namespace sidepanelendtoendtest

#endif
