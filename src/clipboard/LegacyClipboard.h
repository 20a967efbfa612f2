// The controller's access to the local clipboard's plain text, in both directions of the legacy
// path, over the platform's implementation.
#pragma once

#include "clipboard/IClipboardController.h"

#include <memory>
#include <string>

namespace rddatatransceiver {

class LegacyClipboardImpl;

class LegacyClipboard {
public:
    // With the platform's implementation.
    explicit LegacyClipboard(ClipboardControllerWeakPtr controller);
    explicit LegacyClipboard(std::shared_ptr<LegacyClipboardImpl> impl) : m_impl(std::move(impl)) {}

    // Reads the text (and remembers it when not empty); empty without an implementation.
    std::wstring GetText();
    // Writes the text and remembers it.
    void SetText(const std::wstring& text);
    std::wstring GetLastText() const;

private:
    const std::shared_ptr<LegacyClipboardImpl> m_impl;
};

} // namespace rddatatransceiver
