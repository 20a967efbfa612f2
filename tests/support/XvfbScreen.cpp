/*
 * Acts as an ordinary X client that changes a test server's screen, properties, windows and
 * pointer, and reads back what the server holds. All methods share the one connection opened by
 * the constructor and need it to be open. Changes end with XSync, so the server has processed them
 * before the caller looks through another connection. X errors are swallowed by a handler, so a
 * failed request shows only in a return value or in state that is read back afterwards.
 */
#include "support/XvfbScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace rdtest {

namespace {

// Xlib's default handler ends the process on a protocol error such as BadWindow. Returning from
// this one lets the failed call report its failure instead; Xlib ignores the value returned.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The first output and its CRTC, or zeros.
std::pair<RROutput, RRCrtc> FirstOutputAndCrtc(XRRScreenResources* resources)
{
    // Zeros cover both a failed query and a server without outputs or CRTCs, so callers need to
    // test only the output.
    if (!resources || resources->noutput == 0 || resources->ncrtc == 0)
        return {0, 0};
    return {resources->outputs[0], resources->crtcs[0]};
}

} // namespace

XvfbScreen::XvfbScreen(const std::string& displayName)
{
    // The handler is process-wide: it also applies to other Xlib connections of the test, and it
    // stays after this object is gone.
    XSetErrorHandler(IgnoreErrors);
    m_display = XOpenDisplay(displayName.c_str());
}

XvfbScreen::~XvfbScreen()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

uint32_t XvfbScreen::FirstOutput() const
{
    auto* display = static_cast<Display*>(m_display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    const RROutput output = FirstOutputAndCrtc(resources).first;
    if (resources)
        XRRFreeScreenResources(resources);
    return uint32_t(output);
}

bool XvfbScreen::SetMode(uint32_t width, uint32_t height)
{
    auto* display = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    const auto [output, crtc] = FirstOutputAndCrtc(resources);
    if (!output) {
        if (resources)
            XRRFreeScreenResources(resources);
        return false;
    }
    // A size asked for the first time gets a zero entry here, which the reference below fills with
    // the new mode's ID. Later calls with that size reuse the mode, since RandR refuses a second
    // mode of the same name.
    RRMode& mode = m_modes[{width, height}];
    if (!mode) {
        std::string name = "rdtest-" + std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo info = {};
        info.width = width;
        info.height = height;
        // The clock is total width times total height times 60, which gives 60 Hz. For 800x600
        // that is 960 * 630 * 60 = 36288000. The totals must match hTotal and vTotal below. The
        // 64-bit cast keeps the product from overflowing 32 bits.
        info.dotClock = uint64_t(width + 160) * (height + 30) * 60;
        info.hSyncStart = width + 48;
        info.hSyncEnd = width + 80;
        info.hTotal = width + 160;
        info.vSyncStart = height + 3;
        info.vSyncEnd = height + 9;
        info.vTotal = height + 30;
        info.name = name.data();
        info.nameLength = unsigned(name.size());
        mode = XRRCreateMode(display, root, &info);
        XRRAddOutputMode(display, output, mode);
    }
    // The screen must hold the CRTC at every step: grow it first, shrink it last.
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight);
    // The size in millimetres follows from 96 dpi, where 960 pixels are 10 inches or 254 mm: a
    // width of 1920 gives 508 mm.
    auto resize = [&](int w, int h) { XRRSetScreenSize(display, root, w, h, w * 254 / 960, h * 254 / 960); };
    resize(maxWidth, maxHeight);
    XSync(display, False);
    XRRSetCrtcConfig(display, resources, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, const_cast<RROutput*>(&output), 1);
    resize(int(width), int(height));
    XSync(display, False);
    XRRFreeScreenResources(resources);

    // The resources are fetched anew because errors above were swallowed: only the CRTC's size as
    // the server now reports it tells whether the switch worked.
    XRRScreenResources* now = XRRGetScreenResourcesCurrent(display, root);
    XRRCrtcInfo* info = now ? XRRGetCrtcInfo(display, now, crtc) : nullptr;
    const bool shown = info && info->width == width && info->height == height;
    if (info)
        XRRFreeCrtcInfo(info);
    if (now)
        XRRFreeScreenResources(now);
    return shown;
}

void XvfbScreen::SetWorkArea(long x, long y, long width, long height)
{
    auto* display = static_cast<Display*>(m_display);
    // Xlib takes items of format 32 as an array of long, even where long has 64 bits. An array of
    // 32-bit integers would be read wrongly there.
    const long area[4] = {x, y, width, height};
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    XSync(display, False);
}

void XvfbScreen::SetEdid(const std::vector<uint8_t>& edid)
{
    auto* display = static_cast<Display*>(m_display);
    const Atom atom = XInternAtom(display, "EDID", False);
    // Format 8 means plain bytes, so the vector is passed as it is and its size is the item count.
    XRRChangeOutputProperty(display, FirstOutput(), atom, XA_INTEGER, 8, PropModeReplace, edid.data(), int(edid.size()));
    XSync(display, False);
}

void XvfbScreen::FillRectangle(int x, int y, unsigned width, unsigned height, uint32_t rgb)
{
    auto* display = static_cast<Display*>(m_display);
    const int screen = DefaultScreen(display);
    GC gc = DefaultGC(display, screen);
    // The colour is used directly as a pixel value, which relies on a TrueColor visual with 8 bits
    // each for red, green and blue. The default GC clips by children, so mapped windows on top of
    // the root are not drawn over.
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, RootWindow(display, screen), gc, x, y, width, height);
    XSync(display, False);
}

void XvfbScreen::SetRootBackground(uint32_t rgb)
{
    auto* display = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, rgb);
    // Changing the background attribute repaints nothing by itself; the clear does that.
    XClearWindow(display, root);
    XSync(display, False);
}

unsigned XvfbScreen::HeldButtons() const
{
    auto* display = static_cast<Display*>(m_display);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return 0;
    // The pointer's mask also carries modifier keys such as Shift, which are cut off here.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

void XvfbScreen::ShowCursorWindow(int x, int y, unsigned width, unsigned height, unsigned cursorWidth,
                                  unsigned cursorHeight, const std::vector<uint8_t>& source,
                                  const std::vector<uint8_t>& mask, unsigned xHot, unsigned yHot)
{
    auto* display = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, x, y, width, height, 0, 0, 0);
    // Xlib reads (cursorWidth + 7) / 8 * cursorHeight bytes and cannot check the vector's size, so
    // both bitmaps must be at least that long: 60 bytes for a 20x20 cursor.
    const auto bits = [&](const std::vector<uint8_t>& data) {
        return XCreateBitmapFromData(display, window, reinterpret_cast<const char*>(data.data()), cursorWidth,
                                     cursorHeight);
    };
    const Pixmap sourcePixmap = bits(source), maskPixmap = bits(mask);
    XColor white{}, black{};
    white.red = white.green = white.blue = 0xFFFF;
    const Cursor cursor = XCreatePixmapCursor(display, sourcePixmap, maskPixmap, &white, &black, xHot, yHot);
    // The pixmaps may go as soon as the cursor is made; the server keeps what it needs of them.
    XFreePixmap(display, sourcePixmap);
    XFreePixmap(display, maskPixmap);
    XDefineCursor(display, window, cursor);
    XMapRaised(display, window);
    XSync(display, False);
    // The window is mapped before the pointer moves, so the pointer lands in it and its cursor
    // shows. The target is the middle: x 100 and width 40 give 120.
    XWarpPointer(display, None, root, 0, 0, 0, 0, x + int(width / 2), y + int(height / 2));
    XSync(display, False);
}

uint64_t XvfbScreen::ShowWindow(int x, int y, unsigned width, unsigned height, unsigned border, uint32_t rgb)
{
    auto* display = static_cast<Display*>(m_display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True; // no window manager moves it
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, border,
                                              0x00ff00, rgb);
    // This must come before the mapping, because a window manager decides at the map request
    // whether to take the window over.
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    return window;
}

void XvfbScreen::MoveWindow(uint64_t window, int x, int y)
{
    auto* display = static_cast<Display*>(m_display);
    XMoveWindow(display, Window(window), x, y);
    XSync(display, False);
}

void XvfbScreen::ClickAt(int x, int y)
{
    auto* display = static_cast<Display*>(m_display);
    // The last argument of the XTest calls is a delay in milliseconds, not a time; CurrentTime is
    // 0, so nothing waits. The motion goes first so that the press lands at the new position.
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void XvfbScreen::SetWindowOwner(uint64_t window, uint32_t pid, const std::string& className)
{
    auto* display = static_cast<Display*>(m_display);
    const unsigned long value = pid;
    XChangeProperty(display, Window(window), XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    // WM_CLASS is the instance and the class, each ended by a zero byte.
    const std::string classes = className + '\0' + className + '\0';
    // The length is passed explicitly, so the zero bytes inside count: "app" gives 8 bytes.
    XChangeProperty(display, Window(window), XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(classes.data()), int(classes.size()));
    XSync(display, False);
}

void XvfbScreen::SetClientStacking(const std::vector<uint64_t>& bottomToTop)
{
    auto* display = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(display);
    // The check window lies off the screen and is never mapped. It has to outlive this call, as
    // its ID is stored in the properties; it goes with the connection.
    const unsigned long check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // Clients check that the window named on the root carries the same property naming itself, so
    // both get it.
    for (const Window named : {root, Window(check)})
        XChangeProperty(display, named, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    const std::vector<unsigned long> windows(bottomToTop.begin(), bottomToTop.end());
    XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(windows.data()), int(windows.size()));
    XSync(display, False);
}

void XvfbScreen::PutPixels(int x, int y, unsigned width, unsigned height, const std::vector<uint32_t>& pixels)
{
    // Too few pixels draw nothing, and surplus ones are ignored.
    if (pixels.size() < std::size_t(width) * height)
        return;
    auto* display = static_cast<Display*>(m_display);
    const int screen = DefaultScreen(display);
    // XCreateImage wants writable memory, so the constant input is copied.
    std::vector<uint32_t> rows(pixels.begin(), pixels.begin() + std::ptrdiff_t(std::size_t(width) * height));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(rows.data()), width, height, 32,
                                 int(width * 4));
    if (!image)
        return;
    XPutImage(display, RootWindow(display, screen), DefaultGC(display, screen), image, 0, 0, x, y, width, height);
    XSync(display, False);
    // XDestroyImage frees the image's data as well, so the pointer is cleared first and the vector
    // stays the only owner.
    image->data = nullptr; // the vector's
    XDestroyImage(image);
}

bool XvfbScreen::WindowExists(uint64_t window) const
{
    XWindowAttributes attributes{};
    // For a window that is gone this returns 0 only because the handler set in the constructor
    // does not end the process on BadWindow.
    return XGetWindowAttributes(static_cast<Display*>(m_display), Window(window), &attributes) != 0;
}

bool XvfbScreen::WindowViewable(uint64_t window) const
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(static_cast<Display*>(m_display), Window(window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::vector<int> XvfbScreen::WindowFrame(uint64_t window) const
{
    auto* display = static_cast<Display*>(m_display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, Window(window), &attributes) == 0)
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    // A window's origin lies inside its border, so this is not the corner given to ShowWindow: a
    // window shown at (10, 20) with a border of 2 gives x 12 and y 22. Width and height leave the
    // border out too.
    XTranslateCoordinates(display, Window(window), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::vector<uint32_t> XvfbScreen::Property32(uint64_t window, const std::string& name) const
{
    auto* display = static_cast<Display*>(m_display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<uint32_t> values;
    // Reads at most 1024 items and leaves the property in place. An unset property comes back with
    // format 0 and one of 8 or 16 bits fails the format test, so both give an empty result.
    if (XGetWindowProperty(display, Window(window), XInternAtom(display, name.c_str(), False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items out as longs.
        const auto* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(uint32_t(items[i]));
    }
    if (data)
        XFree(data);
    return values;
}

std::vector<std::string> XvfbScreen::AtomProperty(uint64_t window, const std::string& name) const
{
    auto* display = static_cast<Display*>(m_display);
    std::vector<std::string> names;
    for (const uint32_t atom : Property32(window, name)) {
        // Atom 0 has no name. It and an atom the server does not know become empty strings, so
        // names keep the positions of their atoms.
        char* text = atom ? XGetAtomName(display, Atom(atom)) : nullptr;
        names.push_back(text ? text : "");
        if (text)
            XFree(text);
    }
    return names;
}

} // namespace rdtest
