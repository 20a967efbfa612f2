// One entry of the incoming side's black or white list: a partner ID, an account (a contacts-list
// buddy) or a company, judged complete, partial or invalid when it is built.
#pragma once

#include <cstdint>
#include <string>

namespace rdshared {

class BlackWhiteListEntry {
public:
    enum Kind : int32_t { Empty = 0, PartnerID = 1, Account = 2, Company = 3 };
    enum Validity : int32_t { Unjudged = 0, Complete = 1, Partial = 2, Invalid = 3 };

    explicit BlackWhiteListEntry(uint32_t partnerID);
    // Kind 2 takes `id` and `name` as the account's, kind 3 as the company's; any other kind keeps
    // neither.
    BlackWhiteListEntry(uint32_t id, const std::wstring& name, int32_t kind);

    int32_t GetKind() const { return m_kind; }
    int32_t GetValidity() const { return m_validity; }
    uint32_t GetPartnerID() const { return m_partnerID; }
    uint32_t GetAccountID() const { return m_accountID; }
    uint32_t GetCompanyID() const { return m_companyID; }
    const std::wstring& GetAccountName() const { return m_accountName; }
    const std::wstring& GetCompanyName() const { return m_companyName; }

private:
    void Judge();

    int32_t m_kind = Empty;
    int32_t m_validity = Unjudged;
    uint32_t m_partnerID = 0;
    uint32_t m_accountID = 0;
    uint32_t m_companyID = 0;
    std::wstring m_accountName;
    std::wstring m_companyName;
};

} // namespace rdshared
