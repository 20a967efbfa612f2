#include "ui/account/BuddyLoginToken.h"

namespace rdgui {

BuddyLoginToken::BuddyLoginToken() { clearBuddyLoginToken(); }

bool BuddyLoginToken::isValid() const { return !m_token.empty() && m_tokenId != 0; }

void BuddyLoginToken::clearBuddyLoginToken()
{
    // Swapped out rather than cleared, so that the old texts' memory is released.
    std::wstring().swap(m_token);
    std::wstring().swap(m_tokenSecret);
    m_tokenId = 0;
}

void BuddyLoginToken::setBuddyLoginToken(const BuddyLoginToken& other)
{
    setToken(other.token());
    setTokenSecret(other.tokenSecret());
    setTokenId(other.tokenId());
}

} // namespace rdgui
