#include "gui/client/PartnerText.h"

namespace rdgui {

namespace partnertext {

// Controls and line breaks; the direction marks, embeddings, overrides and isolates; and the
// characters that take no room (zero-width space and joiners, word joiner, invisible operators,
// byte-order mark), which hide or join what a reader would see apart.
bool IsControl(wchar_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0x061c || c == 0x180e ||
           c == 0xfeff;
}

template <class Character>
std::wstring Clean(const Character* characters, std::size_t length, std::size_t maxLength)
{
    std::wstring clean;
    for (std::size_t i = 0; i < length && clean.size() < maxLength; ++i) {
        const auto c = static_cast<wchar_t>(characters[i]);
        if (!IsControl(c))
            clean.push_back(c);
    }
    return clean;
}

} // namespace partnertext

std::wstring PartnerText(const std::wstring& text, std::size_t maxLength)
{
    return partnertext::Clean(text.data(), text.size(), maxLength);
}

std::wstring PartnerText(const char* bytes, std::size_t length, std::size_t maxLength)
{
    return partnertext::Clean(reinterpret_cast<const unsigned char*>(bytes), length, maxLength);
}

} // namespace rdgui
