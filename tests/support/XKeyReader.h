// A window of a test's X display that takes the keyboard focus and records the keysyms of the key
// presses it gets (modifier keys left out), as a person's application would see the keys. Plain
// Xlib; the X headers stay in the .cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdtest {

class XKeyReader {
public:
    explicit XKeyReader(const std::string& displayName);
    ~XKeyReader();
    XKeyReader(const XKeyReader&) = delete;
    XKeyReader& operator=(const XKeyReader&) = delete;

    bool Open() const { return m_display != nullptr; }
    // The keysyms of the next `count` presses of keys that are not modifiers, with the modifiers
    // of each press applied; fewer when they do not come within 20 seconds.
    std::vector<uint32_t> Read(std::size_t count);
    // The number of keys the server holds down now.
    int KeysDown();

private:
    void* m_display = nullptr; // Display*
    unsigned long m_window = 0;
};

} // namespace rdtest
