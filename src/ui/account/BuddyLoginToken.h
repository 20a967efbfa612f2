// The token with which the program signs in to an account without a password: the token text,
// its secret and its numeric ID. The token login fills one and hands it to the login key's
// wrapper, which copies the three values into the back end's login key. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace rdgui {

class BuddyLoginToken {
public:
    // Empty, and so not valid.
    BuddyLoginToken();

    // Valid when the token text is not empty and the ID is not 0; the secret plays no part.
    bool isValid() const;
    // Empties both texts and sets the ID to 0.
    void clearBuddyLoginToken();
    // Copies the other token's text, secret and ID, in that order.
    void setBuddyLoginToken(const BuddyLoginToken& other);

    const std::wstring& token() const { return m_token; }
    void setToken(std::wstring token) { m_token = std::move(token); }
    const std::wstring& tokenSecret() const { return m_tokenSecret; }
    void setTokenSecret(std::wstring secret) { m_tokenSecret = std::move(secret); }
    // 0 means none.
    uint32_t tokenId() const { return m_tokenId; }
    void setTokenId(uint32_t id) { m_tokenId = id; }

private:
    std::wstring m_token;
    std::wstring m_tokenSecret;
    uint32_t m_tokenId = 0;
};

} // namespace rdgui
