// The legacy path's plain text on the desktop's clipboard: UTF-8 plain text there, Windows line
// ends towards the partner (legacy partners exchange CRLF; the desktop's text uses LF).
#pragma once

#include "clipboard/LegacyClipboardImpl.h"

#include <memory>
#include <string>

namespace rdplatform {
class IPasteboard;
}

namespace rddatatransceiver {

class LegacyClipboardImplLinux : public LegacyClipboardImpl {
public:
    // On the general pasteboard unless another is given.
    explicit LegacyClipboardImplLinux(ClipboardControllerWeakPtr controller,
                                      std::shared_ptr<rdplatform::IPasteboard> pasteboard = nullptr);

    std::wstring ReadClipboardText() override;
    // Replaces the clipboard's content; the write may complete after this returns.
    void WriteClipboardText(const std::wstring& text) override;

private:
    std::shared_ptr<rdplatform::IPasteboard> Pasteboard() const;

    const std::shared_ptr<rdplatform::IPasteboard> m_pasteboard;
};

} // namespace rddatatransceiver
