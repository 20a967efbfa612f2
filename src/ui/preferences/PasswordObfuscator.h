// The value behind a password field: it holds the real password and shows as many asterisks
// instead, so that a field showing it never shows a stored password. Two are equal when they hold
// the same password.
#pragma once

#include <string>
#include <utility>

namespace rdgui {

class PasswordObfuscator {
public:
    PasswordObfuscator() = default;
    static PasswordObfuscator passwordObfuscatorWithPrivatePassword(std::wstring password)
    {
        PasswordObfuscator obfuscator;
        obfuscator.m_private = std::move(password);
        return obfuscator;
    }

    const std::wstring& privatePassword() const { return m_private; }
    std::wstring displayPassword() const { return std::wstring(m_private.size(), L'*'); }
    bool operator==(const PasswordObfuscator& other) const { return m_private == other.m_private; }
    bool operator!=(const PasswordObfuscator& other) const { return !(*this == other); }

private:
    std::wstring m_private;
};

} // namespace rdgui
