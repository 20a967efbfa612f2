#include "clipboard/LegacyClipboardImplLinux.h"

#include "clipboard/LineEnds.h"
#include "core/TextConversion.h"
#include "platform/IPasteboard.h"

namespace rddatatransceiver {

LegacyClipboardImplLinux::LegacyClipboardImplLinux(ClipboardControllerWeakPtr controller,
                                                   std::shared_ptr<rdplatform::IPasteboard> pasteboard)
    : LegacyClipboardImpl(std::move(controller)), m_pasteboard(std::move(pasteboard))
{
}

std::shared_ptr<rdplatform::IPasteboard> LegacyClipboardImplLinux::Pasteboard() const
{
    // Asked each time: the toolkit's pasteboard may be put in place after this object was made.
    return m_pasteboard ? m_pasteboard : rdplatform::IPasteboard::General();
}

std::wstring LegacyClipboardImplLinux::ReadClipboardText()
{
    std::wstring text;
    if (const std::optional<std::string> utf8 = Pasteboard()->Text())
        text = UnixToWindowsLineEnds(rdhelper::Utf8ToWString(*utf8));
    SetLastText(text);
    return text;
}

void LegacyClipboardImplLinux::WriteClipboardText(const std::wstring& text)
{
    const std::wstring unixText = WindowsToUnixLineEnds(text);
    SetLastText(unixText);
    Pasteboard()->WriteText(rdhelper::WStringToUtf8(unixText));
}

} // namespace rddatatransceiver
