// window_picture: finds a top-level window on an X display by its name (its title) and writes what
// it shows, as a person would see it, to a PPM file (P6, 8 bits a channel).
//   window_picture --display :N (--name TITLE | --root | --at X Y) [--out FILE | --size | --close]
//                  [--series COUNT --every MS]
// --root takes the whole screen, --at the uppermost top-level window at that point of the screen.
// --size prints the window's width and height instead; --close asks the window to close as a
// window manager's close button does (WM_DELETE_WINDOW). --series takes COUNT pictures, one every
// MS milliseconds from the first (later ones when a picture takes longer), to FILE.0, FILE.1 and so on: quick enough to see a window change picture by
// picture, however slowly processes start. Exit status 0 on success, 1 when no
// window has the name (or is at the point), 2 on other failures.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool NameIs(Display* display, Window window, const std::string& name)
{
    char* found = nullptr;
    if (!XFetchName(display, window, &found) || !found)
        return false;
    const bool same = name == found;
    XFree(found);
    return same;
}

// Depth first below the root: the first mapped window of that name.
Window Find(Display* display, Window parent, const std::string& name)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            NameIs(display, children[i], name))
            found = children[i];
        else
            found = Find(display, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

int Channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        pixel >>= 1;
        ++shift;
    }
    const unsigned long value = pixel & mask;
    return int(value * 255 / mask);
}

// The uppermost mapped child of the root window that holds the point of the screen.
Window At(Display* display, int x, int y)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count))
        return 0;
    Window found = 0;
    // The children come from the bottom of the stack up.
    for (unsigned int i = count; i-- > 0 && !found;) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            x >= attributes.x && y >= attributes.y &&
            x < attributes.x + attributes.width + 2 * attributes.border_width &&
            y < attributes.y + attributes.height + 2 * attributes.border_width)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// The client message a window manager sends for the close button, to a window that takes it.
int AskToClose(Display* display, Window window)
{
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* taken = nullptr;
    int count = 0;
    bool takesIt = false;
    if (XGetWMProtocols(display, window, &taken, &count)) {
        for (int i = 0; i < count; ++i)
            takesIt = takesIt || taken[i] == deleteWindow;
        XFree(taken);
    }
    if (!takesIt) {
        std::fprintf(stderr, "window_picture: the window does not take WM_DELETE_WINDOW\n");
        return 2;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(display, window, False, NoEventMask, &event))
        return 2;
    XSync(display, False);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string displayName, name, out;
    bool size = false, wholeScreen = false, close = false, atPoint = false;
    int pointX = 0, pointY = 0, series = 0, every = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--size")
            size = true;
        else if (word == "--root")
            wholeScreen = true;
        else if (word == "--close")
            close = true;
        else if (i + 1 < argc && word == "--display")
            displayName = argv[++i];
        else if (i + 2 < argc && word == "--at") {
            atPoint = true;
            pointX = std::atoi(argv[++i]);
            pointY = std::atoi(argv[++i]);
        } else if (i + 1 < argc && word == "--name")
            name = argv[++i];
        else if (i + 1 < argc && word == "--out")
            out = argv[++i];
        else if (i + 1 < argc && word == "--series")
            series = std::atoi(argv[++i]);
        else if (i + 1 < argc && word == "--every")
            every = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "window_picture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        std::fprintf(stderr, "window_picture: cannot open the display %s\n", displayName.c_str());
        return 2;
    }
    const Window window = wholeScreen ? DefaultRootWindow(display)
                          : atPoint   ? At(display, pointX, pointY)
                                      : Find(display, DefaultRootWindow(display), name);
    if (!window) {
        XCloseDisplay(display);
        return 1;
    }
    if (close) {
        const int sent = AskToClose(display, window);
        XCloseDisplay(display);
        return sent;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    // What the screen shows where the window lies, clipped to the screen: a window partly off it
    // cannot be read from itself.
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    const int left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
    const int right = x + attributes.width > screenWidth ? screenWidth : x + attributes.width;
    const int bottom = y + attributes.height > screenHeight ? screenHeight : y + attributes.height;
    if (size) {
        std::printf("%d %d at %d %d\n", attributes.width, attributes.height, x, y);
        XCloseDisplay(display);
        return 0;
    }
    if (right <= left || bottom <= top) {
        XCloseDisplay(display);
        return 2;
    }
    const auto shoot = [&](const std::string& path) {
        XImage* image =
            XGetImage(display, root, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap);
        if (!image)
            return false;
        std::ofstream file(path, std::ios::binary);
        file << "P6\n" << image->width << " " << image->height << "\n255\n";
        std::vector<unsigned char> row(std::size_t(image->width) * 3);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                row[std::size_t(x) * 3] = (unsigned char)Channel(pixel, image->red_mask);
                row[std::size_t(x) * 3 + 1] = (unsigned char)Channel(pixel, image->green_mask);
                row[std::size_t(x) * 3 + 2] = (unsigned char)Channel(pixel, image->blue_mask);
            }
            file.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        XDestroyImage(image);
        return bool(file);
    };
    bool written = true;
    if (series <= 0) {
        written = shoot(out);
    } else {
        // Each picture at its own time from the first: the time a picture takes does not add up.
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < series && written; ++n) {
            if (n > 0 && every > 0)
                std::this_thread::sleep_until(start + std::chrono::milliseconds(every) * n);
            written = shoot(out + "." + std::to_string(n));
        }
    }
    XCloseDisplay(display);
    return written ? 0 : 2;
}
