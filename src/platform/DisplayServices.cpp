#include "platform/DisplayServices.h"

#include "platform/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rdplatform {

namespace {

bool HasMonitors(Display* display)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}

// Connector names of panels built into the computer.
bool IsBuiltinOutputName(const std::string& name)
{
    for (const char* prefix : {"eDP", "LVDS", "DSI"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

int32_t BitsPerPixel(Display* display)
{
    const int depth = DefaultDepth(display, DefaultScreen(display));
    int count = 0;
    int32_t bits = depth;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == depth)
                bits = formats[i].bits_per_pixel;
        XFree(formats);
    }
    return bits;
}

bool DisplaysAsleep(Display* display)
{
    int eventBase = 0, errorBase = 0;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    return DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display) &&
           DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn;
}

std::optional<std::string> OutputProductName(Display* display, RROutput output)
{
    const Atom edidAtom = XInternAtom(display, "EDID", True);
    if (edidAtom == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> name;
    if (XRRGetOutputProperty(display, output, edidAtom, 0, 64, False, False, AnyPropertyType, &type, &format, &items,
                             &after, &data) == Success &&
        data && format == 8)
        name = ProductNameFromEdid(data, items);
    if (data)
        XFree(data);
    return name;
}

struct X11Monitor {
    uint32_t id = 0;
    bool active = false;
    DisplayServices::DisplayState state;
};

// What the output behind a monitor adds: its mode, whether it is built in, its name.
void ReadOutput(Display* display, XRRScreenResources* resources, RROutput output, X11Monitor& monitor)
{
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (!info)
        return;
    monitor.state.isBuiltin = IsBuiltinOutputName(std::string(info->name, std::size_t(info->nameLen)));
    if (info->crtc != None) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
            for (int i = 0; i < resources->nmode; ++i)
                if (resources->modes[i].id == crtc->mode) {
                    monitor.state.mode->width = resources->modes[i].width;
                    monitor.state.mode->height = resources->modes[i].height;
                }
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeOutputInfo(info);
    monitor.state.productName = OutputProductName(display, output);
}

// The displays in the server's order: RandR's monitors, or the one screen where the server has
// none.
std::vector<X11Monitor> ReadMonitors(Display* display)
{
    const int32_t bits = BitsPerPixel(display);
    const bool asleep = DisplaysAsleep(display);
    const int screen = DefaultScreen(display);
    std::vector<X11Monitor> result;
    if (!HasMonitors(display)) {
        X11Monitor whole;
        whole.id = 1;
        whole.active = true;
        const auto width = uint32_t(DisplayWidth(display, screen));
        const auto height = uint32_t(DisplayHeight(display, screen));
        whole.state.bounds = {0, 0, double(width), double(height)};
        whole.state.mode = DisplayServices::Mode{width, height, bits};
        whole.state.isMain = whole.state.isActive = true;
        whole.state.isAsleep = asleep;
        result.push_back(whole);
        return result;
    }
    const Window root = RootWindow(display, screen);
    int activeCount = 0, count = 0;
    std::vector<Atom> activeNames;
    if (XRRMonitorInfo* active = XRRGetMonitors(display, root, True, &activeCount)) {
        for (int i = 0; i < activeCount; ++i)
            activeNames.push_back(active[i].name);
        XRRFreeMonitors(active);
    }
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& info = monitors[i];
        X11Monitor monitor;
        // An output's ID outlives reconfigurations; a monitor made without outputs has its name.
        monitor.id = uint32_t(info.noutput > 0 ? info.outputs[0] : info.name);
        monitor.active = std::find(activeNames.begin(), activeNames.end(), info.name) != activeNames.end();
        monitor.state.bounds = {double(info.x), double(info.y), double(info.width), double(info.height)};
        monitor.state.mode = DisplayServices::Mode{uint32_t(info.width), uint32_t(info.height), bits};
        monitor.state.isMain = info.primary;
        monitor.state.isActive = monitor.active;
        monitor.state.isAsleep = asleep;
        if (resources && info.noutput > 0)
            ReadOutput(display, resources, info.outputs[0], monitor);
        result.push_back(monitor);
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    if (resources)
        XRRFreeScreenResources(resources);
    // There is always a main display: the first one where the server marks none as primary.
    if (!result.empty() && std::none_of(result.begin(), result.end(), [](const X11Monitor& m) { return m.state.isMain; }))
        result.front().state.isMain = true;
    return result;
}

// The work area of the current desktop from the window manager's _NET_WORKAREA.
std::optional<DisplayServices::Bounds> ReadWorkArea(Display* display)
{
    const Window root = DefaultRootWindow(display);
    auto cardinals = [&](const char* name, long offset, long length) {
        std::vector<long> values;
        const Atom atom = XInternAtom(display, name, True);
        if (atom == None)
            return values;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, atom, offset, length, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && format == 32)
            values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
        if (data)
            XFree(data);
        return values;
    };
    const std::vector<long> desktop = cardinals("_NET_CURRENT_DESKTOP", 0, 1);
    const long index = desktop.empty() ? 0 : desktop.front();
    const std::vector<long> area = cardinals("_NET_WORKAREA", index * 4, 4);
    if (area.size() != 4)
        return std::nullopt;
    return DisplayServices::Bounds{double(area[0]), double(area[1]), double(area[2]), double(area[3])};
}

// Watches the screen for RandR changes on a connection and a thread of its own.
class X11Listener : public DisplayServices::Registration {
public:
    static std::unique_ptr<X11Listener> Start(const std::string& displayName, DisplayServices::ReconfigurationCallback callback)
    {
        Display* display = OpenXDisplay(displayName);
        if (!display)
            return nullptr;
        int errorBase = 0, eventBase = 0;
        int wake[2] = {-1, -1};
        if (!XRRQueryExtension(display, &eventBase, &errorBase) || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(display);
            return nullptr;
        }
        return std::unique_ptr<X11Listener>(new X11Listener(display, eventBase, wake, std::move(callback)));
    }

    ~X11Listener() override
    {
        m_stop = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
        m_thread.join();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        XCloseDisplay(m_display);
    }

private:
    X11Listener(Display* display, int eventBase, const int wake[2], DisplayServices::ReconfigurationCallback callback)
        : m_display(display), m_eventBase(eventBase), m_wake{wake[0], wake[1]}, m_callback(std::move(callback))
    {
        const Window root = DefaultRootWindow(display);
        XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        RememberCrtcs(root);
        XSync(display, False);
        m_thread = std::thread([this] { Run(); });
    }

    void RememberCrtcs(Window root)
    {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, root);
        for (int i = 0; resources && i < resources->ncrtc; ++i)
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_display, resources, resources->crtcs[i])) {
                m_crtcs[resources->crtcs[i]] = {crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
                XRRFreeCrtcInfo(crtc);
            }
        if (resources)
            XRRFreeScreenResources(resources);
    }

    void Run()
    {
        while (!m_stop) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                Dispatch(event);
            }
            pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents & (POLLHUP | POLLERR))
                return;
        }
    }

    void Dispatch(XEvent& event)
    {
        const int type = event.type - m_eventBase;
        if (type == RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
            m_callback(0, DisplayServices::kDesktopShapeChangedFlag);
        } else if (type == RRNotify) {
            const auto& notify = reinterpret_cast<const XRRNotifyEvent&>(event);
            if (notify.subtype == RRNotify_OutputChange) {
                const auto& output = reinterpret_cast<const XRROutputChangeNotifyEvent&>(event);
                m_callback(uint32_t(output.output), output.connection == RR_Connected ? DisplayServices::kAddFlag
                                                                                     : DisplayServices::kRemoveFlag);
            } else if (notify.subtype == RRNotify_CrtcChange) {
                const auto& crtc = reinterpret_cast<const XRRCrtcChangeNotifyEvent&>(event);
                // A new mode on the same rectangle leaves the desktop's shape as it was.
                const Geometry geometry{crtc.x, crtc.y, int(crtc.width), int(crtc.height)};
                const auto known = m_crtcs.find(crtc.crtc);
                const bool moved = known == m_crtcs.end() || known->second != geometry;
                m_crtcs[crtc.crtc] = geometry;
                m_callback(uint32_t(crtc.crtc),
                           DisplayServices::kSetModeFlag | (moved ? DisplayServices::kDesktopShapeChangedFlag : 0));
            }
        }
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };

    Display* const m_display;
    const int m_eventBase;
    const int m_wake[2];
    const DisplayServices::ReconfigurationCallback m_callback;
    std::map<RRCrtc, Geometry> m_crtcs; // the listener thread's only, after the start
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class X11DisplayServices : public DisplayServices {
public:
    explicit X11DisplayServices(std::string displayName) : m_displayName(std::move(displayName)) {}
    ~X11DisplayServices() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    int32_t GetOnlineDisplayList(std::vector<uint32_t>& displayIDs) override { return List(displayIDs, false); }
    int32_t GetActiveDisplayList(std::vector<uint32_t>& displayIDs) override { return List(displayIDs, true); }

    std::optional<DisplayState> GetDisplayState(uint32_t displayID) override
    {
        std::lock_guard lock(m_mutex);
        if (!Connection())
            return std::nullopt;
        for (const X11Monitor& monitor : ReadMonitors(m_display))
            if (monitor.id == displayID)
                return monitor.state;
        return std::nullopt;
    }

    std::optional<Bounds> GetMainScreenVisibleFrame() override
    {
        std::lock_guard lock(m_mutex);
        if (!Connection())
            return std::nullopt;
        if (auto area = ReadWorkArea(m_display))
            return area;
        // Without a window manager nothing covers any part of the screen.
        for (const X11Monitor& monitor : ReadMonitors(m_display))
            if (monitor.state.isMain)
                return monitor.state.bounds;
        return std::nullopt;
    }

    std::unique_ptr<Registration> RegisterReconfigurationCallback(ReconfigurationCallback callback) override
    {
        return X11Listener::Start(m_displayName, std::move(callback));
    }

private:
    // Under the lock; opened again after a failure.
    Display* Connection()
    {
        if (!m_display)
            m_display = OpenXDisplay(m_displayName);
        return m_display;
    }

    int32_t List(std::vector<uint32_t>& displayIDs, bool activeOnly)
    {
        displayIDs.clear();
        std::lock_guard lock(m_mutex);
        if (!Connection())
            return kFailure;
        for (const X11Monitor& monitor : ReadMonitors(m_display))
            if (!activeOnly || monitor.active)
                displayIDs.push_back(monitor.id);
        return 0;
    }

    const std::string m_displayName;
    std::mutex m_mutex;
    Display* m_display = nullptr;
};

std::mutex g_servicesMutex;
std::shared_ptr<DisplayServices> g_servicesForTesting;

} // namespace

std::optional<std::string> ProductNameFromEdid(const uint8_t* edid, std::size_t size)
{
    constexpr std::size_t kFirstDescriptor = 54, kDescriptorSize = 18, kDescriptors = 4;
    constexpr uint8_t kProductNameTag = 0xFC;
    if (!edid || size < kFirstDescriptor + kDescriptors * kDescriptorSize)
        return std::nullopt;
    for (std::size_t i = 0; i < kDescriptors; ++i) {
        const uint8_t* descriptor = edid + kFirstDescriptor + i * kDescriptorSize;
        // Display descriptors start with a zero pixel clock; the tag is byte 3, the text bytes 5-17.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[3] != kProductNameTag)
            continue;
        std::string name(reinterpret_cast<const char*>(descriptor + 5), kDescriptorSize - 5);
        name = name.substr(0, name.find('\n'));
        name.erase(name.find_last_not_of(' ') + 1);
        // The text is ASCII; anything else in it is no name.
        if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::shared_ptr<DisplayServices> DisplayServices::Current()
{
    static const std::shared_ptr<DisplayServices> x11 = CreateX11();
    std::lock_guard lock(g_servicesMutex);
    return g_servicesForTesting ? g_servicesForTesting : x11;
}

void DisplayServices::SetForTesting(std::shared_ptr<DisplayServices> services)
{
    std::lock_guard lock(g_servicesMutex);
    g_servicesForTesting = std::move(services);
}

std::shared_ptr<DisplayServices> DisplayServices::CreateX11(const std::string& displayName)
{
    return std::make_shared<X11DisplayServices>(displayName);
}

std::optional<DisplayServices::Bounds> WorkAreaOfDisplay(void* display)
{
    if (!display)
        return std::nullopt;
    return ReadWorkArea(static_cast<Display*>(display));
}

} // namespace rdplatform
