// A window of a test's X server that has the keyboard focus and records the keysym of each key
// press it receives, as the server's current keymap reads it (the level that the event's
// modifiers select), so a test sees what a user of that layout would have typed.
// The X headers stay in the .cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdtest {

class XKeyRecorder {
public:
    explicit XKeyRecorder(const std::string& displayName);
    ~XKeyRecorder();
    XKeyRecorder(const XKeyRecorder&) = delete;
    XKeyRecorder& operator=(const XKeyRecorder&) = delete;

    bool Connected() const { return m_display != nullptr; }
    // Reads what has arrived; the keysyms of the presses so far, in order.
    const std::vector<uint32_t>& Pressed();

private:
    void* m_display = nullptr; // Display*
    unsigned long m_window = 0;
    std::vector<uint32_t> m_pressed;
};

} // namespace rdtest
