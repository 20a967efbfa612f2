#include "settings/MasterCommand.h"

#include "core/TextConversion.h"
#include "ipc/Base64.h"

#include <algorithm>
#include <cstring>

namespace rdhelper {

MasterCommand::MasterCommand(const MasterCommand& other)
    : payloadLength(other.payloadLength),
      m_textIsStale(other.m_textIsStale),
      m_parameters(other.m_parameters),
      m_text(other.m_text)
{
    if (other.payload && payloadLength) {
        payload.reset(new uint8_t[payloadLength]);
        std::memcpy(payload.get(), other.payload.get(), payloadLength);
    }
}

MasterCommand& MasterCommand::operator=(const MasterCommand& other)
{
    if (this != &other) {
        MasterCommand copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void MasterCommand::SetParameter(const std::wstring& key, const std::wstring& value)
{
    // The locale's lower-casing would turn "I" into a dotless i under a Turkish locale, and the
    // server would not know the key.
    std::wstring lowerKey = key;
    for (wchar_t& c : lowerKey)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    if (m_parameters.count(lowerKey))
        return;
    std::wstring cleanValue = value;
    std::replace(cleanValue.begin(), cleanValue.end(), L'&', L'_');
    m_parameters.emplace(std::move(lowerKey), std::move(cleanValue));
    m_textIsStale = true;
}

void MasterCommand::SetParameter(const std::wstring& key, int32_t value)
{
    SetParameter(key, IntToWString(value));
}

void MasterCommand::SetParameter(const std::wstring& key, const ByteArrayTuple& bytes)
{
    const std::string text = Base64Encode(bytes.data.get(), bytes.length);
    SetParameter(key, std::wstring(text.begin(), text.end()));
}

std::wstring MasterCommand::GetText()
{
    if (!m_textIsStale)
        return m_text;
    std::wstring text;
    for (const auto& [key, value] : m_parameters) {
        if (!text.empty())
            text += L'&';
        text += key;
        text += L'=';
        text += value;
    }
    m_text = std::move(text);
    m_textIsStale = false;
    return m_text;
}

} // namespace rdhelper
