// From a copy in another application to the partner holding the announcement of it: on an Xvfb,
// a small X client of the benchmark's takes the CLIPBOARD selection with a new text; side A of a
// remote-control session (Qt's clipboard, the watcher, the controller and the desktop's snapshot,
// over the private stream) notices the change, reads the clipboard and announces it; side B, the
// other end of the tests' pseudo-socket pair, counts the clipboard command once it arrives. The
// copies come 1.1 to 1.4 s apart, beyond the controller's pause after a read.
//
// Beside it in the same run, the yardstick: the watcher's 0.1 s period alone, a thread on its own
// X connection that looks at the selection's owner every 0.1 s and notices the same copies (the
// client takes the selection with two windows in turn). Target: p99 of 100 copies within 0.25 s.
// Without an Xvfb the benchmark says so and ends with 0.
#undef slots

#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/ClipboardStreamEnd.h"
#include "core/CLogging.h"
#include "settings/UserSettingsKeys.h"
#include "data/DataTransceiverClipboard.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/RCAccessControl.h"
#include "support/MeetingCommands.h"
#include "support/PseudoSocketPair.h"
#include "support/TestUserSettings.h"
#include "support/XvfbServer.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/QtPasteboard.h"

#include <QApplication>
#include <QMetaObject>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace clipboardannouncementbench {
namespace {

namespace dt = rddatatransceiver;
using Clock = std::chrono::steady_clock;
using rdtest::PseudoSocketPair;

constexpr int kWarmCopies = 3;
constexpr int kCopies = 100;
constexpr auto kYardstickPeriod = std::chrono::milliseconds(100);
constexpr auto kAnnouncementLimit = std::chrono::seconds(10);
constexpr double kTargetP99Ms = 250;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Another application's end of the selection: each copy takes it with a new text, from its two
// windows in turn, and answers the conversions that readers ask for on its own thread.
class CopyingClient {
public:
    explicit CopyingClient(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            return;
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_timestamp = XInternAtom(m_display, "TIMESTAMP", False);
        m_stamp = XInternAtom(m_display, "RD_BENCH_TIME", False);
        for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"})
            m_texts.push_back(XInternAtom(m_display, name, False));
        for (Window& window : m_windows) {
            window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(m_display, window, PropertyChangeMask);
        }
        XSync(m_display, False);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CopyingClient()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Open() const { return m_display != nullptr; }

    // Takes the selection with the text; the time just before the request goes to the server.
    Clock::time_point Copy(const std::string& text)
    {
        std::unique_lock guard(m_lock);
        m_text = text;
        m_copyAsked = true;
        m_copied.wait(guard, [this] { return !m_copyAsked; });
        return m_copyTime;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            {
                std::lock_guard guard(m_lock);
                if (m_copyAsked) {
                    TakeSelection();
                    m_copyAsked = false;
                    m_copied.notify_all();
                }
            }
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionRequest)
                    Answer(event.xselectionrequest);
                else if (event.type == PropertyNotify && event.xproperty.atom == m_stamp)
                    m_time = event.xproperty.time;
            }
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, 2);
        }
    }

    // A server time for the ownership, from a property change of the window's own.
    void TakeSelection()
    {
        const Window window = m_windows[m_next++ % 2];
        m_time = CurrentTime;
        XChangeProperty(m_display, window, m_stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(m_display);
        while (m_time == CurrentTime) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == m_stamp)
                m_time = event.xproperty.time;
            else if (event.type == SelectionRequest)
                Answer(event.xselectionrequest);
        }
        m_owner = window;
        m_copyTime = Clock::now();
        XSetSelectionOwner(m_display, m_clipboard, window, m_time);
        XFlush(m_display);
    }

    void Answer(const XSelectionRequestEvent& request)
    {
        const Atom property = request.property == None ? request.target : request.property;
        bool given = request.owner == m_owner;
        if (!given) {
        } else if (request.target == m_targets) {
            std::vector<Atom> atoms = {m_targets, m_timestamp};
            atoms.insert(atoms.end(), m_texts.begin(), m_texts.end());
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        } else if (request.target == m_timestamp) {
            const long time = long(m_time);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
        } else if (std::find(m_texts.begin(), m_texts.end(), request.target) != m_texts.end()) {
            XChangeProperty(m_display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_text.data()), int(m_text.size()));
        } else {
            given = false;
        }
        XEvent notify{};
        notify.xselection.type = SelectionNotify;
        notify.xselection.display = m_display;
        notify.xselection.requestor = request.requestor;
        notify.xselection.selection = request.selection;
        notify.xselection.target = request.target;
        notify.xselection.property = given ? property : None;
        notify.xselection.time = request.time;
        XSendEvent(m_display, request.requestor, False, NoEventMask, &notify);
        XFlush(m_display);
    }

    Display* const m_display;
    Atom m_clipboard = None, m_targets = None, m_timestamp = None, m_stamp = None;
    std::vector<Atom> m_texts;
    Window m_windows[2] = {None, None};
    Window m_owner = None;
    unsigned m_next = 0;
    Time m_time = CurrentTime;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock; // the copy's hand-over; the text is read by the serving thread under it too
    std::condition_variable m_copied;
    bool m_copyAsked = false;
    std::string m_text;
    Clock::time_point m_copyTime;
    std::thread m_thread;
};

// The yardstick: the selection's owner looked at every 0.1 s on a connection of its own; the time
// each new owner was first seen.
class PeriodicWatch {
public:
    explicit PeriodicWatch(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            return;
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_thread = std::thread([this] {
            Window last = None;
            auto next = Clock::now();
            while (!m_stop) {
                const Window owner = XGetSelectionOwner(m_display, m_clipboard);
                if (owner != last) {
                    last = owner;
                    std::lock_guard guard(m_lock);
                    m_seen.push_back(Clock::now());
                }
                next += kYardstickPeriod;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~PeriodicWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Open() const { return m_display != nullptr; }
    size_t Seen()
    {
        std::lock_guard guard(m_lock);
        return m_seen.size();
    }
    Clock::time_point Last()
    {
        std::lock_guard guard(m_lock);
        return m_seen.back();
    }

private:
    Display* const m_display;
    Atom m_clipboard = None;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Clock::time_point> m_seen;
    std::thread m_thread;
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
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, std::size_t(std::ceil(q * double(values.size()))) - 1)];
    };
    p.p50 = at(0.5);
    p.p99 = at(0.99);
    p.least = values.front();
    p.most = values.back();
    return p;
}

void Print(const char* what, const Percentiles& p, size_t count)
{
    std::printf("  %-52s p50 %7.2f ms  p99 %7.2f ms  (least %.2f, most %.2f; %zu copies)\n", what, p.p50, p.p99,
                p.least, p.most, count);
}

// Side A as a session makes it, with the process's controller over the desktop's clipboard.
struct SideA {
    explicit SideA(PseudoSocketPair& pair) : end(pair, PseudoSocketPair::A)
    {
        auto& participants = *pair[PseudoSocketPair::A].manager;
        participants.MarkFullSynchronisationStarted();
        participants.AddParticipant(*rdtest::meeting::Participant(end.own, 1, L"Own"));
        participants.AddParticipant(*rdtest::meeting::Participant(end.partner, 1, L"Partner"));
        participants.SynchronizationComplete();
        pair[PseudoSocketPair::A].params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        end.options->SetClipboardVersion(1);
        end.Deliver(feature);
        feature->AddParticipant(end.options, rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess));
    }
    ~SideA()
    {
        end.Close();
        feature.reset();
    }

    clipboardtest::ClipboardStreamEnd end;
    std::shared_ptr<dt::DataTransceiverClipboard> feature = std::make_shared<dt::DataTransceiverClipboard>();
};

// The copies, on a thread of their own while the main thread runs Qt's loop; 0 when all arrived.
int Measure(const std::string& display, clipboardtest::ClipboardStreamEnd& partner)
{
    CopyingClient client(display);
    PeriodicWatch watch(display);
    if (!client.Open() || !watch.Open()) {
        std::printf("ClipboardAnnouncementLatencyBench: no X connection to %s\n", display.c_str());
        return 1;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(1100, 1400);
    std::vector<double> ours, yardstick;
    for (int i = 0; i < kWarmCopies + kCopies; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        const size_t announced = partner.ClipboardCommands().size();
        const size_t seen = watch.Seen();
        const Clock::time_point copied = client.Copy("copy " + std::to_string(i) + " of the benchmark");
        const Clock::time_point limit = copied + kAnnouncementLimit;
        while (partner.ClipboardCommands().size() == announced && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const Clock::time_point arrived = Clock::now();
        if (arrived >= limit) {
            std::printf("ClipboardAnnouncementLatencyBench: copy %d was never announced\n", i + 1);
            return 1;
        }
        while (watch.Seen() == seen && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (i < kWarmCopies)
            continue;
        ours.push_back(Ms(arrived - copied));
        if (watch.Seen() != seen)
            yardstick.push_back(Ms(watch.Last() - copied));
    }
    const Percentiles o = Of(ours), y = Of(yardstick);
    std::printf("a copy by another X client on %s to the partner holding its announcement:\n", display.c_str());
    Print("copy to announcement (Qt clipboard -> watcher -> snapshot -> B)", o, ours.size());
    Print("yardstick: the owner looked at every 0.1 s", y, yardstick.size());
    std::printf("  ours over the yardstick: p50 %.2f x, p99 %.2f x (target: p99 <= %.0f ms: %s)\n",
                y.p50 > 0 ? o.p50 / y.p50 : 0, y.p99 > 0 ? o.p99 / y.p99 : 0, kTargetP99Ms,
                o.p99 <= kTargetP99Ms ? "met" : "not met");
    return 0;
}

} // namespace
} // namespace clipboardannouncementbench

int main(int argc, char** argv)
{
    using namespace clipboardannouncementbench;
    rdtest::XvfbServer xvfb("1024x768x24");
    if (!xvfb.Available()) {
        std::printf("ClipboardAnnouncementLatencyBench: not run, no X server: %s\n", xvfb.Problem().c_str());
        return 0;
    }
    ::setenv("DISPLAY", xvfb.Name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    XInitThreads();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Warning);
    QApplication application(argc, argv);
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    int status = 0;
    {
        const rdgui::QtPasteboardRegistration pasteboard;
        dt::ClipboardSnapshotImplLinux::Register();
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        PseudoSocketPair pair;
        clipboardtest::ClipboardStreamEnd b(pair, PseudoSocketPair::B);
        auto a = std::make_unique<SideA>(pair);
        std::thread copies([&] {
            status = Measure(xvfb.Name(), b);
            QMetaObject::invokeMethod(&application, [&] { application.quit(); }, Qt::QueuedConnection);
        });
        application.exec();
        copies.join();
        a.reset();
        rdshared::UserSettingsInstance.Reset();
        dt::ClipboardSnapshotImpl::SetFactory(nullptr);
    }
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return status;
}
