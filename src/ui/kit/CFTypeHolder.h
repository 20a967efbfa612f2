// A device's unique identifier as the audio classes, the conference widget, the audio pane and
// the download window keep and compare it: a string, or none. A plain value: copies are
// independent, and two holders are equal when both hold the same characters or both hold none.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace rdgui {

class CFTypeHolder {
public:
    CFTypeHolder() = default;
    explicit CFTypeHolder(std::wstring text) : m_text(std::move(text)) {}
    explicit CFTypeHolder(std::optional<std::wstring> text) : m_text(std::move(text)) {}

    bool isNull() const { return !m_text.has_value(); }
    // Null when the holder holds none.
    const std::wstring* get() const { return m_text ? &*m_text : nullptr; }

    friend bool operator==(const CFTypeHolder& a, const CFTypeHolder& b) { return a.m_text == b.m_text; }
    friend bool operator!=(const CFTypeHolder& a, const CFTypeHolder& b) { return !(a == b); }

private:
    std::optional<std::wstring> m_text;
};

} // namespace rdgui
