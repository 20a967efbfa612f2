#include "clipboard/LegacyClipboard.h"

#include "clipboard/LegacyClipboardImplLinux.h"

namespace rddatatransceiver {

LegacyClipboard::LegacyClipboard(ClipboardControllerWeakPtr controller)
    : m_impl(std::make_shared<LegacyClipboardImplLinux>(std::move(controller)))
{
}

std::wstring LegacyClipboard::GetText()
{
    return m_impl ? m_impl->ReadClipboardText() : std::wstring();
}

void LegacyClipboard::SetText(const std::wstring& text)
{
    if (m_impl)
        m_impl->WriteClipboardText(text);
}

std::wstring LegacyClipboard::GetLastText() const
{
    return m_impl ? m_impl->GetLastText() : std::wstring();
}

} // namespace rddatatransceiver
