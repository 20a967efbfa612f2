#include "login/BlackWhiteListEntry.h"

namespace rdshared {

BlackWhiteListEntry::BlackWhiteListEntry(uint32_t partnerID) : m_kind(PartnerID), m_partnerID(partnerID)
{
    Judge();
}

BlackWhiteListEntry::BlackWhiteListEntry(uint32_t id, const std::wstring& name, int32_t kind) : m_kind(kind)
{
    if (kind == Account) {
        m_accountID = id;
        m_accountName = name;
    } else if (kind == Company) {
        m_companyID = id;
        m_companyName = name;
    }
    Judge();
}

void BlackWhiteListEntry::Judge()
{
    switch (m_kind) {
    case Empty:
        m_validity = Invalid;
        break;
    case PartnerID:
        m_validity = m_partnerID != 0 ? Complete : Invalid;
        break;
    case Account: {
        const int present = int(m_accountID != 0) + int(!m_accountName.empty());
        m_validity = present == 2 ? Complete : present == 1 ? Partial : Invalid;
        break;
    }
    case Company:
        m_validity = m_companyName.empty() ? Invalid : m_companyID != 0 ? Complete : Partial;
        break;
    default:
        break;
    }
}

} // namespace rdshared
