#include "clipboard/LegacyClipboardImpl.h"

namespace rddatatransceiver {

std::wstring LegacyClipboardImpl::GetLastText() const
{
    std::lock_guard lock(m_lock);
    return m_lastText;
}

void LegacyClipboardImpl::SetLastText(const std::wstring& text)
{
    if (text.empty())
        return;
    std::lock_guard lock(m_lock);
    m_lastText = text;
}

} // namespace rddatatransceiver
