// What a supporter feels: from a key pressed in C's remote-control window to the picture of its
// effect in that window. A (the incoming side) runs on the Xvfb P with its desktop process; C (the
// supporter) runs with its windows on the Xvfb S and connects to A at start (-ConnectTo,
// -SessionPasswordFile) through the fake master and router on loopback, in a network namespace of
// the benchmark's own. On P a small X client of the benchmark's covers the screen and, for each key
// press it receives, fills a rectangle with a new colour. Each press goes to C's window as a
// person's key does: an XTest key press on S, where C's window has the keyboard's focus (the
// request xdotool's key command makes, sent by the benchmark itself so that the clock starts as it
// goes). C sends the key, A's desktop process injects it on P, the X client draws, the desktop
// process captures and sends the change, C decodes it and paints its view; the press counts once
// S shows the rectangle's new colour where C's view shows it, seen as the supporter sees it: an
// XDamage notice on S, then an XShm capture of the changed area. The legs are shown too: press to
// the X client's receipt of the key, and receipt to the picture on S.
// The floor, in the same run on P alone (before C connects, and again after C has gone): an XTest
// press on P into the X client, its drawing, the XDamage notice on P and the XShm capture of the
// changed area, through the same helper. Target: p50 <= 10 ms and p99 <= 25 ms from the press to
// the picture. Without Xvfb, the programs or a network namespace the benchmark says so and ends
// with 0.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "support/NetworkNamespace.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace keytopicturelatencybench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "key to picture 7";
constexpr uint32_t kIdC = 300000811;
constexpr uint32_t kIcC = 55667821;
constexpr const char* kScreenP = "1280x800x24";
constexpr const char* kScreenS = "1600x1000x24";
constexpr int kWidthP = 1280, kHeightP = 800;
// The rectangle covers whole tiles of the desktop process's 64-pixel grid, so that the tile at its
// middle goes as one solid colour, exact on both sides.
constexpr int kRectX = 256, kRectY = 192, kRectSide = 192;
constexpr int kWarmPresses = 10;
constexpr int kPresses = 150;
constexpr int kFloorPresses = 100;
// Between presses, as a typing person leaves one: the session goes quiet before the next. The gap
// varies (from a fixed seed) so that the presses fall at every moment of whatever the two sides
// wait for in turns, as a person's keys do; a fixed one would meet them always at the same point.
constexpr int kLeastGapMs = 40, kGapSpreadMs = 100;
constexpr std::chrono::seconds kPressLimit{5};
constexpr unsigned long kBackground = 0x404040;

// The colour of the rectangle after `press` presses; neighbours differ in every channel by far
// more than any coding's loss.
unsigned long Colour(uint32_t press)
{
    static constexpr unsigned long kColours[] = {0xE02020, 0x20C040, 0x2040E0, 0xE0E020, 0x20E0E0, 0xE020E0, 0xF08000};
    return kColours[press % (sizeof kColours / sizeof kColours[0])];
}

bool Near(unsigned long a, unsigned long b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24)
            return false;
    return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The X client of the person at A: a window over all of P that takes the keyboard's focus and, on
// each key press, fills the rectangle with the next colour; it notes when each press came.
class DrawingClient {
public:
    explicit DrawingClient(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = kBackground;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ExposureMask;
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, kWidthP, kHeightP, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        m_thread = std::thread([this] { Run(); });
    }
    ~DrawingClient()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool Ready() const { return m_ready; }
    uint32_t Presses() const { return m_presses; }
    uint32_t Releases() const { return m_releases; }
    // When press `number` (from 1) came; the epoch before it did.
    Clock::time_point PressedAt(uint32_t number) const
    {
        return number >= 1 && number <= kMaxPresses ? Clock::time_point(Clock::duration(m_pressedAt[number - 1].load()))
                                                    : Clock::time_point();
    }

private:
    static constexpr uint32_t kMaxPresses = 1024;

    void Fill(unsigned long colour)
    {
        XSetForeground(m_display, m_gc, colour);
        XFillRectangle(m_display, m_window, m_gc, kRectX, kRectY, kRectSide, kRectSide);
        XFlush(m_display);
    }

    void Run()
    {
        const int fd = ConnectionNumber(m_display);
        while (!m_stop) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == Expose && event.xexpose.count == 0) {
                    // No window manager gives the focus: the client takes it for the keys.
                    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
                    Fill(Colour(m_presses));
                    XSync(m_display, False);
                    m_ready = true;
                } else if (event.type == KeyPress) {
                    const uint32_t number = m_presses + 1;
                    if (number <= kMaxPresses)
                        m_pressedAt[number - 1] = Clock::now().time_since_epoch().count();
                    Fill(Colour(number));
                    m_presses = number;
                } else if (event.type == KeyRelease) {
                    ++m_releases;
                }
            }
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 20);
        }
    }

    Display* m_display;
    Window m_window = 0;
    GC m_gc = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<uint32_t> m_presses{0};
    std::atomic<uint32_t> m_releases{0};
    std::atomic<Clock::rep> m_pressedAt[kMaxPresses] = {};
};

// A watcher of one display's screen: XTest for the keys, XDamage on the root window for the
// notices of a change, XShm for the capture of the changed area.
class ScreenWatch {
public:
    explicit ScreenWatch(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        int event = 0, error = 0, major = 0, minor = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_damageEvent, &error) || !XShmQueryExtension(m_display) ||
            !XTestQueryExtension(m_display, &event, &error, &major, &minor))
            return;
        XAutoRepeatOff(m_display);
        const int screen = DefaultScreen(m_display);
        m_root = RootWindow(m_display, screen);
        m_width = DisplayWidth(m_display, screen);
        m_height = DisplayHeight(m_display, screen);
        m_visual = DefaultVisual(m_display, screen);
        m_depth = DefaultDepth(m_display, screen);
        m_shm.shmid = ::shmget(IPC_PRIVATE, std::size_t(m_width) * m_height * 4, IPC_CREAT | 0600);
        if (m_shm.shmid < 0)
            return;
        m_shm.shmaddr = static_cast<char*>(::shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        if (m_shm.shmaddr == reinterpret_cast<char*>(-1))
            m_shm.shmaddr = nullptr;
        else
            m_attached = XShmAttach(m_display, &m_shm);
        XSync(m_display, False);
        // Gone with the last detach, whatever ends the benchmark.
        ::shmctl(m_shm.shmid, IPC_RMID, nullptr);
        if (!m_attached)
            return;
        m_damage = XDamageCreate(m_display, m_root, XDamageReportBoundingBox);
        m_keycode = XKeysymToKeycode(m_display, XK_a);
        XSync(m_display, False);
        m_ok = m_damage != 0 && m_keycode != 0;
    }
    ~ScreenWatch()
    {
        if (!m_display)
            return;
        if (m_damage)
            XDamageDestroy(m_display, m_damage);
        if (m_attached) {
            XShmDetach(m_display, &m_shm);
            XSync(m_display, False);
        }
        if (m_shm.shmaddr)
            ::shmdt(m_shm.shmaddr);
        XCloseDisplay(m_display);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool Ok() const { return m_ok; }
    Display* Connection() const { return m_display; }
    Window Root() const { return m_root; }

    // The pixel of the screen as it stands, 0x00RRGGBB.
    unsigned long Pixel(int x, int y)
    {
        XImage* image = Capture(x, y, 1, 1);
        const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
        if (image)
            Release(image);
        return pixel;
    }

    // Where the screen shows the colour: the middle of the bounding box of its pixels, when any do.
    std::optional<std::pair<int, int>> Find(unsigned long colour)
    {
        XImage* image = Capture(0, 0, m_width, m_height);
        if (!image)
            return std::nullopt;
        int left = m_width, right = -1, top = m_height, bottom = -1;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if ((XGetPixel(image, x, y) & 0xFFFFFF) == colour) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        Release(image);
        if (right < 0)
            return std::nullopt;
        return std::make_pair((left + right) / 2, (top + bottom) / 2);
    }

    // Takes the notices of changes so far, so that the next wait sees only what follows.
    void Settle()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
        XDamageSubtract(m_display, m_damage, None, None);
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // The key pressed or released, as XTest makes it: the request goes at once.
    void Key(bool press)
    {
        XTestFakeKeyEvent(m_display, m_keycode, press ? True : False, CurrentTime);
        XFlush(m_display);
    }
    void ClickAt(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

    // Waits for changes until one that covers the point shows the colour there, captured from the
    // changed area: the time it did, or nothing within the limit.
    std::optional<Clock::time_point> WaitFor(int x, int y, unsigned long colour)
    {
        const Clock::time_point until = Clock::now() + kPressLimit;
        const int fd = ConnectionNumber(m_display);
        while (Clock::now() < until) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != m_damageEvent + XDamageNotify)
                    continue;
                const auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(event);
                const XRectangle& area = notice.area;
                XDamageSubtract(m_display, m_damage, None, None);
                if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height)
                    continue;
                XImage* image = Capture(area.x, area.y, area.width, area.height);
                if (!image)
                    continue;
                const unsigned long shown = XGetPixel(image, x - area.x, y - area.y) & 0xFFFFFF;
                Release(image);
                if (Near(shown, colour))
                    return Clock::now();
            }
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 5);
        }
        return std::nullopt;
    }

private:
    XImage* Capture(int x, int y, int width, int height)
    {
        XImage* image = XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, m_shm.shmaddr, &m_shm,
                                        unsigned(width), unsigned(height));
        if (!image)
            return nullptr;
        if (!XShmGetImage(m_display, m_root, image, x, y, AllPlanes)) {
            Release(image);
            return nullptr;
        }
        return image;
    }
    static void Release(XImage* image)
    {
        image->data = nullptr;
        XDestroyImage(image);
    }

    Display* m_display;
    bool m_ok = false;
    int m_damageEvent = 0;
    Window m_root = 0;
    int m_width = 0, m_height = 0;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    XShmSegmentInfo m_shm{};
    bool m_attached = false;
    Damage m_damage = 0;
    KeyCode m_keycode = 0;
};

struct Percentiles {
    double p50 = 0, p99 = 0, least = 0, most = 0;
};

Percentiles Of(std::vector<double> values)
{
    Percentiles p;
    if (values.empty())
        return p;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, std::size_t(std::ceil(q * values.size())) - 1)]; };
    p.p50 = at(0.5);
    p.p99 = at(0.99);
    p.least = values.front();
    p.most = values.back();
    return p;
}

// One press through the watcher `at` (P for the floor, S for the whole path), seen at the point
// of that screen: the press's time, or nothing when it never showed. The key goes up once the X
// client has the press.
std::optional<std::pair<Clock::time_point, Clock::time_point>> Press(ScreenWatch& at, DrawingClient& client,
                                                                     std::pair<int, int> point)
{
    const uint32_t number = client.Presses() + 1;
    const uint32_t releases = client.Releases();
    at.Settle();
    const Clock::time_point start = Clock::now();
    at.Key(true);
    const std::optional<Clock::time_point> shown = at.WaitFor(point.first, point.second, Colour(number));
    at.Key(false);
    if (!shown || !rdtest::Eventually([&] { return client.Releases() > releases; }, std::chrono::seconds(5)))
        return std::nullopt;
    if (client.Presses() != number)
        return std::nullopt;
    return std::make_pair(start, *shown);
}

// Floor presses on P alone: press to the capture of the change.
std::chrono::milliseconds Gap(std::mt19937& random)
{
    return std::chrono::milliseconds(kLeastGapMs + int(random() % kGapSpreadMs));
}

bool Floor(ScreenWatch& p, DrawingClient& client, std::vector<double>& times, std::mt19937& random)
{
    const std::pair<int, int> middle{kRectX + kRectSide / 2, kRectY + kRectSide / 2};
    for (int i = 0; i < kFloorPresses; ++i) {
        const auto press = Press(p, client, middle);
        if (!press) {
            std::printf("KeyToPictureLatencyBench: a press on P alone never showed (press %u)\n", client.Presses());
            return false;
        }
        times.push_back(Ms(press->second - press->first));
        std::this_thread::sleep_for(Gap(random));
    }
    return true;
}

// The top-level window of S at the point, the topmost that holds it.
Window TopLevelAt(Display* display, Window root, int x, int y)
{
    Window parent = 0, found = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            x >= attributes.x && y >= attributes.y && x < attributes.x + attributes.width &&
            y < attributes.y + attributes.height)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

void Print(const char* what, const Percentiles& p, int count)
{
    std::printf("  %-58s p50 %6.2f ms  p99 %6.2f ms  (least %.2f, most %.2f; %d presses)\n", what, p.p50, p.p99, p.least,
                p.most, count);
}

void Run(rdtest::NetworkNamespace& ns, int& status)
{
    if (!ns.Ip("link set lo up")) {
        std::printf("KeyToPictureLatencyBench: not run, the namespace's loopback cannot be set up\n");
        return;
    }
    rdtest::XvfbServer p{kScreenP};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available()) {
        std::printf("KeyToPictureLatencyBench: not run, no X server: %s\n",
                    (p.Available() ? s.Problem() : p.Problem()).c_str());
        return;
    }
    status = 1;
    DrawingClient client(p.Name());
    ScreenWatch watchP(p.Name());
    ScreenWatch watchS(s.Name());
    if (!watchP.Ok() || !watchS.Ok() ||
        !rdtest::Eventually([&] { return client.Ready(); }, std::chrono::seconds(10))) {
        std::printf("KeyToPictureLatencyBench: the X client or the watchers (XDamage, XShm, XTest) did not start\n");
        return;
    }

    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdC) + ":" + std::to_string(kIcC)});
    std::vector<std::string> argumentsA = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
    argumentsA.insert(argumentsA.end(), {"-Module", "OV"});
    rdtest::SessionProgram a(
        argumentsA,
        [](const std::filesystem::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), rdtest::SessionProgram::User());
        },
        p.Name());
    if (!rdtest::RoutedOnline(a) ||
        !a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) {
        std::printf("KeyToPictureLatencyBench: A did not come online:\n%s\n", a.Log().c_str());
        return;
    }
    const uint32_t idA = a.Program().ComputerId();

    std::mt19937 random(11);
    std::vector<double> floor;
    if (!Floor(watchP, client, floor, random))
        return;

    rdtest::SessionPasswordFile passwordFile(kPassword, rdtest::SessionProgram::User());
    std::vector<std::string> argumentsC = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    argumentsC.insert(argumentsC.end(), {"-Module", "Full", "-ClientID", std::to_string(kIdC), "-ClientIC",
                                         std::to_string(kIcC), "-ConnectTo", std::to_string(idA),
                                         "-SessionPasswordFile", passwordFile.Path().string()});
    auto c = std::make_unique<rdtest::SessionProgram>(argumentsC, nullptr, s.Name(), true);
    if (rdtest::LoginEnd(c->Program()) != "rondelmark: logged in to " + std::to_string(idA)) {
        std::printf("KeyToPictureLatencyBench: C did not log in to A:\n%s\n",
                    rdtest::BothLogs(a.Program(), c->Program()).c_str());
        return;
    }
    // C's view shows P's rectangle in its colour of now: there the presses are seen.
    std::optional<std::pair<int, int>> point;
    const unsigned long now = Colour(client.Presses());
    if (!rdtest::Eventually([&] { return (point = watchS.Find(now)).has_value(); }, std::chrono::seconds(30))) {
        std::printf("KeyToPictureLatencyBench: C's window never showed P's rectangle on S:\n%s\n",
                    rdtest::BothLogs(a.Program(), c->Program()).c_str());
        return;
    }
    // The keyboard goes to C's view, as after a person's click into it (beside the rectangle; the
    // click reaches P's X client, which draws nothing for it): the focus on its window, and the
    // view's within the window.
    if (const Window window = TopLevelAt(watchS.Connection(), watchS.Root(), point->first, point->second))
        XSetInputFocus(watchS.Connection(), window, RevertToParent, CurrentTime);
    watchS.ClickAt(point->first, point->second + kRectSide);

    std::vector<double> whole, input, picture;
    for (int i = 0; i < kWarmPresses + kPresses; ++i) {
        const auto press = Press(watchS, client, *point);
        if (!press) {
            std::printf("KeyToPictureLatencyBench: a press in C's window never showed its picture there (press %d; the "
                        "X client has %u presses):\n%s\n",
                        i + 1, client.Presses(), rdtest::BothLogs(a.Program(), c->Program()).c_str());
            return;
        }
        if (i >= kWarmPresses) {
            const Clock::time_point received = client.PressedAt(client.Presses());
            whole.push_back(Ms(press->second - press->first));
            input.push_back(Ms(received - press->first));
            picture.push_back(Ms(press->second - received));
        }
        std::this_thread::sleep_for(Gap(random));
    }
    if (c->Program().Stop() != 0)
        std::printf("KeyToPictureLatencyBench: C did not end with 0\n");
    c.reset();

    if (!Floor(watchP, client, floor, random))
        return;
    if (a.Program().Stop() != 0)
        std::printf("KeyToPictureLatencyBench: A did not end with 0\n");

    const Percentiles w = Of(whole), f = Of(floor);
    std::printf("key press in C's window on S to its picture there, A on P (%s), C on S (%s), through the fake master "
                "and router on loopback:\n",
                kScreenP, kScreenS);
    Print("press to picture (XTest on S -> XDamage + XShm on S)", w, int(whole.size()));
    Print("  press to the X client on P", Of(input), int(input.size()));
    Print("  the X client on P to the picture on S", Of(picture), int(picture.size()));
    Print("floor: P alone (XTest -> draw -> XDamage -> XShm on P)", f, int(floor.size()));
    std::printf("  ours over the floor: p50 %.2f x, p99 %.2f x (target: p50 <= 10 ms, p99 <= 25 ms: %s)\n",
                f.p50 > 0 ? w.p50 / f.p50 : 0, f.p99 > 0 ? w.p99 / f.p99 : 0,
                w.p50 <= 10 && w.p99 <= 25 ? "met" : "not met");
    status = 0;
}

} // namespace
} // namespace keytopicturelatencybench

int main()
{
    using namespace keytopicturelatencybench;
    // The windows go to the display given to each process.
    ::unsetenv("QT_QPA_PLATFORM");
    for (const char* program : {RD_PROGRAM_PATH, RD_DESKTOP_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        if (!std::filesystem::exists(program)) {
            std::printf("KeyToPictureLatencyBench: not run, %s is not built\n", program);
            return 0;
        }
    XInitThreads();
    int status = 0;
    const std::string skipped = rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) { Run(ns, status); });
    if (!skipped.empty()) {
        std::printf("KeyToPictureLatencyBench: not run, %s\n", skipped.c_str());
        return 0;
    }
    return status;
}
