#include "gui/shell/ConnectionStatusLine.h"

#include "core/BCommand.h"
#include "gui/shell/LocalizedStrings.h"

namespace rdgui {

ConnectionStatusLine::ConnectionStatusLine(Show show) : m_show(std::move(show)) {}

std::wstring ConnectionStatusLine::Text(const std::wstring& key, const std::wstring& first, const std::wstring& second)
{
    const std::wstring text = GetLocalizedWString(key);
    std::wstring filled;
    filled.reserve(text.size() + first.size() + second.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 3, L"%1%") == 0) {
            filled += first;
            at += 3;
        } else if (text.compare(at, 3, L"%2%") == 0) {
            filled += second;
            at += 3;
        } else {
            filled += text[at++];
        }
    }
    return filled;
}

void ConnectionStatusLine::ConnectionStarted() { m_retryShown.store(false); }

void ConnectionStatusLine::ShowRetry(const std::wstring& retryKey)
{
    m_retryShown.store(true);
    if (m_show)
        m_show(GetLocalizedWString(retryKey));
}

void ConnectionStatusLine::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][0].insert(kTypeStatusText);
}

bool ConnectionStatusLine::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command || command->GetType() != kTypeStatusText)
        return false;
    const auto key = command->GetParamString(kParamKey);
    if (key.length == 0 || key.value.empty())
        return true;
    if (key.value == kFailureAfterRetry && m_retryShown.load())
        return true;
    if (m_show)
        m_show(Text(key.value, command->GetParamString(kParamFirst).value, command->GetParamString(kParamSecond).value));
    return true;
}

} // namespace rdgui
