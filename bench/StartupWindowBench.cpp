// The stand-alone program's start-up to its first shown main window: from the start of the process
// until the window is mapped and drawn on an Xvfb, as the end-to-end tests see it (a top-level
// window of the main window's title, viewable, holding more than one colour), with the fake master
// and router running on loopback and the program going online through them. The yardstick, in the
// same run and the same way: a bare Qt application that shows one window of the main window's size
// with a line of text. Both start in turns over a few rounds, each in a home of its own that the
// first, untimed, start has filled (the program makes its keys and settings then; that start is
// shown for information). Budget: under one second for each edition. Without Xvfb or the programs
// the benchmark says so and ends with 0.
#include "app/SessionPrograms.h"
#include "support/FakeMasterProcess.h"
#include "support/FakeRouterProcess.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace startupwindowbench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr std::chrono::seconds kLimit{30};
constexpr const char* kBareTitle = "Bare Qt window";
constexpr const char* kMainTitle = "Rondelmark";

bool NameIs(Display* display, Window window, const std::string& name)
{
    char* found = nullptr;
    if (!XFetchName(display, window, &found) || !found)
        return false;
    const bool same = name == found;
    XFree(found);
    return same;
}

// Whether the window holds more than one colour: drawn by its program, not only mapped over the
// black root or filled with its background.
bool Drawn(Display* display, Window window, const XWindowAttributes& attributes)
{
    XImage* image =
        XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool more = false;
    for (int y = 0; y < image->height && !more; ++y)
        for (int x = 0; x < image->width && !more; ++x)
            more = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return more;
}

struct Size {
    int width = 0, height = 0;
};

// A top-level window of that title, mapped and drawn; its size goes to `size`. No window manager
// runs, so the programs' windows are the root's children.
bool Shown(Display* display, const std::string& title, Size& size)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes;
        shown = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                NameIs(display, children[i], title) && Drawn(display, children[i], attributes);
        if (shown)
            size = {attributes.width, attributes.height};
    }
    if (children)
        XFree(children);
    return shown;
}

// Seconds from `start` until the window is shown; none past the limit or once the process ended.
template <class Running>
std::optional<double> UntilShown(Display* display, const std::string& title, Clock::time_point start,
                                 const Running& running, Size& size)
{
    while (Clock::now() - start < kLimit) {
        XSync(display, False);
        if (Shown(display, title, size))
            return std::chrono::duration<double>(Clock::now() - start).count();
        if (!running())
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// A port nothing listens on now, for the program's LAN listener.
std::string FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::string port = "0";
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = std::to_string(ntohs(address.sin_port));
    if (fd >= 0)
        ::close(fd);
    return port;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One edition of the program and the bare application, in turns; false when a start failed.
bool RunEdition(Display* display, const std::string& name, uint16_t masterPort, const char* module)
{
    const std::vector<std::string> arguments = {"-Gatewayname",   "127.0.0.1", "-MasterPort", std::to_string(masterPort),
                                                "-UseTestMasterKeys", "YES", "-AllowedConnectionProtocols", "8",
                                                "-ConnectionProtocol", "8", "-LanAcceptServerPort", FreePort(),
                                                "-Module", module};
    std::optional<rdtest::SessionProgram> program;
    rdtest::ScratchFolder bareHome(rdtest::ProgramProcess::HomeParent());
    std::unique_ptr<rdtest::ProgramProcess> bare;
    rdtest::ProgramProcess::Options bareOptions;
    bareOptions.display = name;
    // The bare window takes the main window's size, once that is known.
    Size mainSize;
    std::vector<std::string> bareArguments = {"--title", kBareTitle};

    auto ours = [&]() -> std::optional<double> {
        const Clock::time_point start = Clock::now();
        if (!program)
            program.emplace(arguments, nullptr, name, true);
        else
            program->StartAgain(arguments);
        const std::optional<double> seconds =
            UntilShown(display, kMainTitle, start, [&] { return program->Program().Running(); }, mainSize);
        if (!seconds)
            std::printf("StartupWindowBench: the %s edition's window was not shown:\n%s\n", module,
                        program->Program().Output().c_str());
        else if (program->Program().Stop() != 0)
            std::printf("StartupWindowBench: the %s edition did not end with 0:\n%s\n", module,
                        program->Program().Output().c_str());
        else
            return seconds;
        return std::nullopt;
    };
    auto yardstick = [&]() -> std::optional<double> {
        const Clock::time_point start = Clock::now();
        bare.reset();
        bare = std::make_unique<rdtest::ProgramProcess>(RD_BARE_QT_WINDOW_PATH, bareHome.Path(), bareArguments,
                                                        bareOptions);
        Size bareSize;
        const std::optional<double> seconds =
            UntilShown(display, kBareTitle, start, [&] { return bare->Running(); }, bareSize);
        if (!seconds)
            std::printf("StartupWindowBench: the bare Qt window was not shown:\n%s\n", bare->Output().c_str());
        bare->Stop();
        return seconds;
    };

    // The first start of each, in an empty home, untimed.
    const std::optional<double> firstOurs = ours();
    if (!firstOurs)
        return false;
    bareArguments.insert(bareArguments.end(),
                         {"--width", std::to_string(mainSize.width), "--height", std::to_string(mainSize.height)});
    const std::optional<double> firstBare = yardstick();
    if (!firstBare)
        return false;
    std::vector<double> oursTimes, bareTimes;
    for (int round = 0; round < kRounds; ++round) {
        const std::optional<double> b = yardstick(), o = ours();
        if (!b || !o)
            return false;
        bareTimes.push_back(*b);
        oursTimes.push_back(*o);
    }
    const double o = Median(oursTimes), b = Median(bareTimes);
    std::printf("start-up to the first shown main window (mapped and drawn on Xvfb), %s edition, with the fake "
                "master, median of %d starts: ours (%d x %d) %.0f ms (least %.0f, most %.0f), bare Qt application's window "
                "%.0f ms (least %.0f, most %.0f), ours at %.2f x the yardstick's time (budget: under 1000 ms)\n",
                module, kRounds, mainSize.width, mainSize.height, 1e3 * o, 1e3 * *std::min_element(oursTimes.begin(), oursTimes.end()),
                1e3 * *std::max_element(oursTimes.begin(), oursTimes.end()), 1e3 * b,
                1e3 * *std::min_element(bareTimes.begin(), bareTimes.end()),
                1e3 * *std::max_element(bareTimes.begin(), bareTimes.end()), b > 0 ? o / b : 0);
    std::printf("  first start in an empty home: ours %.0f ms, bare %.0f ms\n", 1e3 * *firstOurs, 1e3 * *firstBare);
    return true;
}

} // namespace
} // namespace startupwindowbench

int main()
{
    using namespace startupwindowbench;
    // The windows go to the display given to each process.
    ::unsetenv("QT_QPA_PLATFORM");
    for (const char* program : {RD_PROGRAM_PATH, RD_BARE_QT_WINDOW_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        if (!std::filesystem::exists(program)) {
            std::printf("StartupWindowBench: not run, %s is not built\n", program);
            return 0;
        }
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available()) {
        std::printf("StartupWindowBench: not run, no X server: %s\n", xvfb.Problem().c_str());
        return 0;
    }
    Display* display = XOpenDisplay(xvfb.Name().c_str());
    if (!display) {
        std::printf("StartupWindowBench: not run, no connection to %s\n", xvfb.Name().c_str());
        return 0;
    }
    rdtest::FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {});
    rdtest::FakeMasterProcess master(RD_FAKE_MASTER_PATH,
                                     {"--router", "127.0.0.1:" + std::to_string(router.Port()), "--uploaded-key-checksum"});
    int status = 0;
    for (const char* module : {"OV", "Full"})
        if (!RunEdition(display, xvfb.Name(), master.Port(), module))
            status = 1;
    XCloseDisplay(display);
    return status;
}
