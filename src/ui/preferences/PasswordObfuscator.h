// The value behind a password field: it holds the real password and shows as many asterisks
// instead, so that a field showing it never shows a stored password. What the user types into the
// field becomes the password, and the field then shows asterisks again. Two are equal when they
// hold the same password. A password is kept to kMaxPasswordLength characters.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace rdgui {

class PasswordObfuscator {
public:
    static constexpr std::size_t kMaxPasswordLength = 256;

    PasswordObfuscator() = default;
    static PasswordObfuscator passwordObfuscatorWithPrivatePassword(std::wstring password)
    {
        PasswordObfuscator obfuscator;
        obfuscator.setPrivatePassword(std::move(password));
        return obfuscator;
    }
    static std::wstring obfuscatedPasswordWithLength(std::size_t length) { return std::wstring(length, L'*'); }

    const std::wstring& privatePassword() const { return m_private; }
    void setPrivatePassword(std::wstring password)
    {
        if (password.size() > kMaxPasswordLength)
            password.resize(kMaxPasswordLength);
        m_private = std::move(password);
    }
    std::wstring displayPassword() const { return obfuscatedPasswordWithLength(m_private.size()); }
    // The field's text: it is taken over as the password.
    void setDisplayPassword(std::wstring text) { setPrivatePassword(std::move(text)); }

    std::size_t hash() const { return std::hash<std::wstring>()(m_private); }
    bool operator==(const PasswordObfuscator& other) const { return m_private == other.m_private; }
    bool operator!=(const PasswordObfuscator& other) const { return !(*this == other); }

private:
    std::wstring m_private;
};

} // namespace rdgui
