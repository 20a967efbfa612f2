// The keyboard layout a Unicode key map is built from: this computer's current layout (read from
// the X server) or a named one of the keyboard database. The translations of one key are asked of
// the layout in key codes and Carbon modifier bits; Option is the third level (AltGr).
#pragma once

#include "gui/host/KeyboardDefinitions.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdplatform {
class XKeyboardLayout;
}

namespace rdgui {

class KeyboardLayoutContainer {
public:
    virtual ~KeyboardLayoutContainer() = default;
    // Null when no layout could be read: every translation then fails.
    virtual std::shared_ptr<const rdplatform::XKeyboardLayout> keyboardLayoutData() const = 0;
    virtual bool isUnicodeLayout() const { return true; }
    // The keyboard type the layout is for, which decides the keys a key map scans.
    virtual PhysicalKeyboardType keyboardType() const { return PhysicalKeyboardType::ANSI; }
};

class KeyboardLayout : public KeyboardLayoutContainer {
public:
    // The US layout, the defaults' layout of every map.
    static constexpr const char* kDefaultLayoutID = "us";

    explicit KeyboardLayout(std::shared_ptr<const rdplatform::XKeyboardLayout> data) : m_data(std::move(data)) {}

    // A layout of the keyboard database by identifier: "de", or a variant as "de(nodeadkeys)".
    static std::shared_ptr<KeyboardLayout> copyKeyboardLayoutDataForInputSourceID(const std::string& identifier);
    // The current layout of the X display (empty: $DISPLAY).
    static std::shared_ptr<KeyboardLayout> copyCurrentKeyboardLayout(const std::string& displayName = {});

    std::shared_ptr<const rdplatform::XKeyboardLayout> keyboardLayoutData() const override { return m_data; }
    // JIS for Japanese layouts, ISO when the ISO key gives a character, else ANSI.
    PhysicalKeyboardType keyboardType() const override;

private:
    std::shared_ptr<const rdplatform::XKeyboardLayout> m_data;
};

} // namespace rdgui
