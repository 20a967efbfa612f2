// A client of a test's X server that changes what the monitor code reads, through XRandR and
// root-window properties: the screen's mode, the window manager's work area and an output's EDID;
// it also draws on the root window for the screen capture's tests, and reads the pointer's buttons.
// The X headers stay in the .cpp (their macros would reach every file of a unity batch).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

class XvfbScreen {
public:
    explicit XvfbScreen(const std::string& displayName);
    // Modes made here go with the connection.
    ~XvfbScreen();
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    bool Connected() const { return m_display != nullptr; }
    // This client's own Display*, for code under test that takes one.
    void* XDisplay() const { return m_display; }
    // Gives the first output a mode of this size and switches its CRTC and the screen to it;
    // false when the server's screen does not show that size afterwards.
    bool SetMode(uint32_t width, uint32_t height);
    // _NET_WORKAREA of the root window, one desktop.
    void SetWorkArea(long x, long y, long width, long height);
    void SetEdid(const std::vector<uint8_t>& edid);
    // The first output's ID.
    uint32_t FirstOutput() const;
    // Draws on the root window and waits until the server has done it: a rectangle of one colour
    // (0xRRGGBB), or rows of pixels (0x00RRGGBB, `width` per row).
    void FillRectangle(int x, int y, unsigned width, unsigned height, uint32_t rgb);
    void PutPixels(int x, int y, unsigned width, unsigned height, const std::vector<uint32_t>& pixels);
    // The root window's own background (0xRRGGBB), which the server paints again wherever a window
    // goes; the whole root is painted with it now.
    void SetRootBackground(uint32_t rgb);
    // The pointer buttons the server holds down now, as the button masks of X (Button1Mask for
    // the first); 0 when none is.
    unsigned HeldButtons() const;

    // Maps a window at (x, y) of that size whose cursor is made from the bitmaps (rows of
    // (cursorWidth + 7) / 8 bytes, least significant bit first): white where source and mask are
    // set, black where only the mask is, transparent elsewhere; then moves the pointer into it.
    void ShowCursorWindow(int x, int y, unsigned width, unsigned height, unsigned cursorWidth, unsigned cursorHeight,
                          const std::vector<uint8_t>& source, const std::vector<uint8_t>& mask, unsigned xHot,
                          unsigned yHot);

    // Maps a window of one colour (0xRRGGBB) with a border of `border` pixels whose outer corner is
    // at (x, y), and waits until the server has; its ID.
    uint64_t ShowWindow(int x, int y, unsigned width, unsigned height, unsigned border, uint32_t rgb);
    // Moves the window's outer corner to (x, y) and waits until the server has.
    void MoveWindow(uint64_t window, int x, int y);
    // Moves the pointer there and clicks the first button, through XTest.
    void ClickAt(int x, int y);
    // Names the process that owns a window (_NET_WM_PID) and its application (WM_CLASS).
    void SetWindowOwner(uint64_t window, uint32_t pid, const std::string& className);
    // Plays a window manager's part for the window lists: a check window that names itself on the
    // root, and _NET_CLIENT_LIST_STACKING bottom to top.
    void SetClientStacking(const std::vector<uint64_t>& bottomToTop);

    // Another client's window as the server holds it now: whether it exists and is viewable (mapped
    // with its parents), a 32-bit property's atoms by name and its numbers (empty when unset).
    bool WindowExists(uint64_t window) const;
    bool WindowViewable(uint64_t window) const;
    std::vector<std::string> AtomProperty(uint64_t window, const std::string& name) const;
    // Its frame on the root window as {x, y, width, height}; empty when it does not exist.
    std::vector<int> WindowFrame(uint64_t window) const;
    std::vector<uint32_t> Property32(uint64_t window, const std::string& name) const;

private:
    void* m_display = nullptr; // Display*
    std::map<std::pair<uint32_t, uint32_t>, unsigned long> m_modes;
};

} // namespace rdtest
