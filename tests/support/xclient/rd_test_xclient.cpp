// rd_test_xclient: the test X client; see TestXClient.h for its command line and its event log.
// Exit status 0 when ended by WM_DELETE_WINDOW or after --pixel, 2 on a usage error or a failure.
#include "support/xclient/TestXClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace rdtest::xclient;

// Shows a PPM picture in an X window and turns the events that arrive into log lines and a
// coloured square, or reads one pixel of the root window. main picks the mode from the arguments
// and owns the display connection and the log file. For a picture, ReadPicture fills a Picture,
// and Show then creates the window and runs the event loop until a WM_DELETE_WINDOW message.
// Within Show, the image and the press handler share one pixel buffer, so a painted square is
// still there when a later Expose redraws the picture.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, row by row
};

// A binary PPM (P6, 8 bits a channel).
bool ReadPicture(const char* path, Picture& picture)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 2;
    // A file that could not be opened leaves the string empty and fails here too.
    if (bytes.compare(0, 2, "P6") != 0)
        return false;
    int numbers[3] = {0, 0, 0};
    // Width, height and the largest channel value, in that order. Whitespace and comments may
    // stand before each of them.
    for (int& number : numbers) {
        // The cast is needed because std::isspace is undefined for negative values, which a plain
        // char can hold.
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
        std::size_t used = 0;
        try {
            // stoi stops at the first character that is no digit: from "160 120" it takes 160 and
            // sets used to 3. It throws when there is no number, when the text has run out or when
            // the value overflows, and the picture is then refused.
            number = std::stoi(bytes.substr(at, 12), &used);
        } catch (...) {
            return false;
        }
        at += used;
    }
    // Exactly one whitespace byte parts the header from the pixels. Skipping more could swallow
    // pixel bytes that happen to look like whitespace.
    ++at;
    picture.width = numbers[0];
    picture.height = numbers[1];
    // The sign and the upper limit are tested before the sizes are multiplied, so the product
    // stays in range. A 160 x 120 picture needs 57600 bytes from here on; bytes after those are
    // ignored.
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 8192 || picture.height > 8192 ||
        numbers[2] != 255 || bytes.size() < at + std::size_t(picture.width) * std::size_t(picture.height) * 3)
        return false;
    picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height));
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // Read as unsigned, since a signed char of 0x80 or more would spread its sign over the
        // other channels. Bytes FF 80 00 become 0xFF8000.
        const auto* rgb = reinterpret_cast<const uint8_t*>(bytes.data() + at + i * 3);
        picture.pixels[i] = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    return true;
}

int PrintPixel(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 2;
    // The mask drops what lies above the 24 colour bits, and the padding keeps six digits, so
    // 0xFF00 prints as 00FF00.
    std::printf("%06lX\n", XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return 0;
}

// The cursor of CursorPixel: bitmaps of rows of two bytes, least significant bit first; source bits
// take the foreground, mask bits without them the background.
void DefineCursor(Display* display, Window window)
{
    // Rounded up to whole bytes: 16 pixels take 2.
    constexpr unsigned kRowBytes = (kCursorSide + 7) / 8;
    std::vector<char> source(kRowBytes * kCursorSide, 0), mask(kRowBytes * kCursorSide, 0);
    for (unsigned y = 0; y < kCursorSide; ++y)
        for (unsigned x = 0; x < kCursorSide; ++x) {
            const uint32_t pixel = CursorPixel(x, y);
            // For x = 10, y = 3 this is byte 3 * 2 + 1 = 7 and bit 1 << 2. CursorPixel gives the
            // foreground there, so the bit is set in both bitmaps.
            const std::size_t at = y * kRowBytes + x / 8;
            const char bit = char(1 << (x % 8));
            if (pixel >> 24)
                mask[at] |= bit;
            // A transparent pixel is 0 and sets neither bit, so the screen shows through.
            if ((pixel & 0xFFFFFF) == kCursorForeground)
                source[at] |= bit;
        }
    const auto bitmap = [&](const std::vector<char>& bits) {
        return XCreateBitmapFromData(display, window, bits.data(), kCursorSide, kCursorSide);
    };
    const Pixmap sourcePixmap = bitmap(source), maskPixmap = bitmap(mask);
    const auto colour = [](uint32_t rgb) {
        XColor c{};
        // X colours have 16 bits a channel; multiplying by 0x101 repeats the byte, so 0xFF becomes
        // 0xFFFF and 0x80 becomes 0x8080.
        c.red = uint16_t((rgb >> 16 & 0xFF) * 0x101);
        c.green = uint16_t((rgb >> 8 & 0xFF) * 0x101);
        c.blue = uint16_t((rgb & 0xFF) * 0x101);
        return c;
    };
    XColor foreground = colour(kCursorForeground), background = colour(kCursorBackground);
    const Cursor cursor =
        XCreatePixmapCursor(display, sourcePixmap, maskPixmap, &foreground, &background, kCursorHotX, kCursorHotY);
    // The pixmaps may go once the cursor is made, and the cursor's ID once the window has it: the
    // server keeps the cursor while a window uses it.
    XFreePixmap(display, sourcePixmap);
    XFreePixmap(display, maskPixmap);
    XDefineCursor(display, window, cursor);
    XFreeCursor(display, cursor);
}

void Log(std::FILE* log, const char* what, unsigned detail, int x, int y)
{
    std::fprintf(log, "%s %u %d %d\n", what, detail, x, y);
    // Output to a file is buffered in blocks, so without the flush a test polling the log would
    // not see the line in time.
    std::fflush(log);
}

// The keysym is the one the display's layout gives the key in the event's state (no input method,
// so a dead key is its own keysym).
void LogKey(std::FILE* log, const char* what, XKeyEvent& key)
{
    KeySym keysym = NoSymbol;
    char text[8];
    // Only the keysym is wanted; the text is dropped. A key without a keysym is logged as 0x0.
    XLookupString(&key, text, sizeof text, &keysym, nullptr);
    std::fprintf(log, "%s %u %d %d 0x%lx\n", what, key.keycode, key.x, key.y, static_cast<unsigned long>(keysym));
    std::fflush(log);
}

// Xlib reads the keymap at the first key it looks up, and loses a change of a key announced while
// it reads: a key code remapped just then would give no keysym. The client reads it before it is
// ready, as a program that has had keys before has.
void LoadKeymap(Display* display, Window window)
{
    // This event is never sent. It only has to be filled in far enough for the lookup, which finds
    // the keymap through its display field.
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = display;
    key.window = window;
    key.keycode = XKeysymToKeycode(display, XK_a);
    KeySym keysym = NoSymbol;
    char text[8];
    XLookupString(&key, text, sizeof text, &keysym, nullptr);
}

int Show(Display* display, const Picture& picture, bool withCursor, std::FILE* log)
{
    const int screen = DefaultScreen(display);
    // The pixels go to the server unchanged as 32-bit 0x00RRGGBB values, so other depths are
    // refused before anything is created.
    if (DefaultDepth(display, screen) != 24)
        return 2;
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(picture.width),
                                              unsigned(picture.height), 0, 0, 0);
    XStoreName(display, window, kWindowName);
    // Selected before the window is mapped, because the first Expose, which leads to the ready
    // line, would otherwise be missed.
    XSelectInput(display, window,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                     StructureNotifyMask);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    if (withCursor)
        DefineCursor(display, window);
    // The image owns a copy of the pixels, which the marked square changes.
    auto* data = static_cast<uint32_t*>(std::malloc(picture.pixels.size() * 4));
    std::memcpy(data, picture.pixels.data(), picture.pixels.size() * 4);
    // XDestroyImage frees the buffer with the image, hence malloc. Rows are padded to 32 bits, and
    // the final 0 lets Xlib work out the row length: 640 bytes for 160 pixels.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(data),
                                 unsigned(picture.width), unsigned(picture.height), 32, 0);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XMapRaised(display, window);

    bool ready = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            // A count above 0 means that more Expose events follow; the whole picture is drawn
            // once, at the last.
            if (event.xexpose.count != 0)
                break;
            XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(picture.width), unsigned(picture.height));
            // Waits until the server has handled the drawing, so the ready line is not written
            // ahead of the picture. False keeps the events already queued.
            XSync(display, False);
            if (!ready) {
                ready = true;
                LoadKeymap(display, window);
                // No window manager gives the focus: the client takes it for the keys.
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                std::fprintf(log, "ready %d %d %lu\n", picture.width, picture.height, window);
                std::fflush(log);
            }
            break;
        case ButtonPress: {
            const XButtonEvent& button = event.xbutton;
            // Logged before the square is painted, so the log line alone does not tell that the
            // new colour is on the screen.
            Log(log, "press", button.button, button.x, button.y);
            const uint32_t colour = MarkColour(button.button);
            // Bounded by the picture as well as the square: a picture 20 pixels wide gets 20
            // columns painted, and no write leaves the buffer.
            for (int y = kMarkY; y < kMarkY + int(kMarkSide) && y < picture.height; ++y)
                for (int x = kMarkX; x < kMarkX + int(kMarkSide) && x < picture.width; ++x)
                    data[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)] = colour;
            XPutImage(display, window, gc, image, kMarkX, kMarkY, kMarkX, kMarkY, kMarkSide, kMarkSide);
            XSync(display, False);
            break;
        }
        case ButtonRelease:
            Log(log, "release", event.xbutton.button, event.xbutton.x, event.xbutton.y);
            break;
        case KeyPress:
            LogKey(log, "key-press", event.xkey);
            break;
        case KeyRelease:
            LogKey(log, "key-release", event.xkey);
            break;
        case ClientMessage:
            // The one way out of the loop; other client messages are ignored.
            if (Atom(event.xclient.data.l[0]) == deleteWindow) {
                XDestroyImage(image);
                XFreeGC(display, gc);
                XDestroyWindow(display, window);
                return 0;
            }
            break;
        default:
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool pixel = argc == 5 && std::strcmp(argv[2], "--pixel") == 0;
    // Both forms have five words, so the pixel form is ruled out first: a log file argument and a
    // Y coordinate share no position.
    const bool withCursor = argc == 5 && !pixel && std::strcmp(argv[4], "--cursor") == 0;
    if (argc != 4 && !pixel && !withCursor) {
        std::fputs("usage: rd_test_xclient DISPLAY PICTURE.ppm EVENT_LOG [--cursor] | DISPLAY --pixel X Y\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        std::fprintf(stderr, "rd_test_xclient: cannot open the display %s\n", argv[1]);
        return 2;
    }
    // Stays 2 unless a mode reports otherwise, which covers an unreadable picture and a log that
    // cannot be opened.
    int status = 2;
    if (pixel) {
        status = PrintPixel(display, std::atoi(argv[3]), std::atoi(argv[4]));
    } else {
        Picture picture;
        // Opening empties an old log even when the picture is then refused.
        std::FILE* log = std::fopen(argv[3], "w");
        if (!ReadPicture(argv[2], picture))
            std::fprintf(stderr, "rd_test_xclient: %s is no P6 picture\n", argv[2]);
        else if (!log)
            std::fprintf(stderr, "rd_test_xclient: cannot write %s\n", argv[3]);
        else
            status = Show(display, picture, withCursor, log);
        if (log)
            std::fclose(log);
    }
    XCloseDisplay(display);
    return status;
}
