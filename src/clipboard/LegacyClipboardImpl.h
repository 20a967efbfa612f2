// The platform's plain-text access for the legacy clipboard path. It remembers the last text read
// from or written to the clipboard, so that the controller can drop a received text equal to it.
#pragma once

#include "clipboard/IClipboardController.h"

#include <mutex>
#include <string>

namespace rddatatransceiver {

class LegacyClipboardImpl {
public:
    explicit LegacyClipboardImpl(ClipboardControllerWeakPtr controller) : m_controller(std::move(controller)) {}
    virtual ~LegacyClipboardImpl() = default;
    LegacyClipboardImpl(const LegacyClipboardImpl&) = delete;
    LegacyClipboardImpl& operator=(const LegacyClipboardImpl&) = delete;

    // The clipboard's plain text with Windows line ends; empty without text.
    virtual std::wstring ReadClipboardText() = 0;
    // Puts a text with Windows line ends on the clipboard.
    virtual void WriteClipboardText(const std::wstring& text) = 0;

    std::wstring GetLastText() const;
    // An empty text leaves the remembered one.
    void SetLastText(const std::wstring& text);

private:
    const ClipboardControllerWeakPtr m_controller;
    mutable std::mutex m_lock;
    std::wstring m_lastText;
};

} // namespace rddatatransceiver
