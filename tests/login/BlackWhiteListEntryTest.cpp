#include "login/BlackWhiteListEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blackwhitelistentrytest {
namespace {

using rdshared::BlackWhiteListEntry;

TEST(BlackWhiteListEntry, PartnerEntryIsCompleteOnlyWithAnID)
{
    const BlackWhiteListEntry partner(123456789);
    EXPECT_EQ(partner.GetKind(), 1);
    EXPECT_EQ(partner.GetValidity(), 1);
    EXPECT_EQ(partner.GetPartnerID(), 123456789u);
    EXPECT_EQ(partner.GetAccountID(), 0u);
    EXPECT_EQ(partner.GetCompanyID(), 0u);
    EXPECT_EQ(BlackWhiteListEntry(0).GetValidity(), 3);
}

TEST(BlackWhiteListEntry, ValidityOfEachKindFollowsWhichPartsArePresent)
{
    struct Case {
        uint32_t id;
        std::wstring name;
        int32_t kind;
        int32_t validity;
    };
    const std::vector<Case> cases = {
        {7, L"Ann", 2, 1}, {0, L"Ann", 2, 2}, {7, L"", 2, 2}, {0, L"", 2, 3},
        {9, L"Firm", 3, 1}, {0, L"Firm", 3, 2}, {9, L"", 3, 3}, {0, L"", 3, 3},
        {9, L"Firm", 0, 3}, {9, L"Firm", 1, 3}, {9, L"Firm", 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlackWhiteListEntry(c.id, c.name, c.kind).GetValidity(), c.validity)
            << "kind " << c.kind << " id " << c.id << " name size " << c.name.size();
}

TEST(BlackWhiteListEntry, IDAndNameLandInTheFieldsOfTheirKindOnly)
{
    const BlackWhiteListEntry account(7, L"Ann", 2);
    EXPECT_EQ(account.GetAccountID(), 7u);
    EXPECT_EQ(account.GetAccountName(), L"Ann");
    EXPECT_EQ(account.GetCompanyID(), 0u);
    EXPECT_EQ(account.GetCompanyName(), L"");

    const BlackWhiteListEntry company(9, L"Firm", 3);
    EXPECT_EQ(company.GetCompanyID(), 9u);
    EXPECT_EQ(company.GetCompanyName(), L"Firm");
    EXPECT_EQ(company.GetAccountID(), 0u);
    EXPECT_EQ(company.GetAccountName(), L"");

    for (int32_t kind : {1, 5}) {
        const BlackWhiteListEntry other(9, L"Firm", kind);
        EXPECT_EQ(other.GetKind(), kind);
        EXPECT_EQ(other.GetPartnerID() | other.GetAccountID() | other.GetCompanyID(), 0u) << kind;
        EXPECT_TRUE(other.GetAccountName().empty() && other.GetCompanyName().empty()) << kind;
    }
}

} // namespace
} // namespace blackwhitelistentrytest
