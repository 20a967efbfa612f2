// A key injector that records what it is asked to post, one line per event ("56 up",
// "14 0x80000 down dead", "unicode 0x3c0", "release all", "give back spare keys"), and marks
// events posted outside a transaction.
#pragma once

#include "gui/host/KeyInjecting.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rdtest {

class FakeKeyInjector : public rdgui::KeyInjecting {
public:
    void beginTransaction() override { ++depth; ++transactions; }
    void endTransaction() override { --depth; }
    void postKeyCode(uint16_t keyCode, bool isKeyDown) override
    {
        Record(std::to_string(keyCode) + (isKeyDown ? " down" : " up"));
    }
    void postKeyCode(uint16_t keyCode, uint32_t flags, bool isKeyDown, bool isDeadKey) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "%u %#x %s%s", unsigned(keyCode), unsigned(flags), isKeyDown ? "down" : "up",
                      isDeadKey ? " dead" : "");
        Record(text);
    }
    void postUnicode(uint16_t unit) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "unicode %#x", unsigned(unit));
        Record(text);
    }

    void releaseAllKeys() override { Record("release all"); }
    void giveBackSpareKeys() override { Record("give back spare keys"); }

    std::vector<std::string> posted;
    int depth = 0;
    int transactions = 0;

private:
    void Record(std::string line) { posted.push_back(depth > 0 ? line : line + " outside"); }
};

} // namespace rdtest
