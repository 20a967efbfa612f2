// The instant-support case keeps what the window sets and reports every setting to its observers
// until their subscription goes; a reset forgets the session and its description.
#include "gui/support/InstantSupportCase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rdgui {
namespace {

TEST(InstantSupportCaseTest, EverySettingIsReportedUntilTheSubscriptionIsDropped)
{
    auto supportCase = std::make_shared<InstantSupportCase>();
    std::vector<std::wstring> seen;
    auto subscription = supportCase->ConnectChanged([&] { seen.push_back(supportCase->Name()); });
    supportCase->SetName(L"Ann");
    // The same name again is reported too: the window takes it as its own change coming back.
    supportCase->SetName(L"Ann");
    supportCase->SetNameAndDescriptionText(L"Bob", L"No sound");
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Ann", L"Ann", L"Bob"}));
    EXPECT_EQ(supportCase->DescriptionText(), L"No sound");

    supportCase->ResetSession();
    EXPECT_EQ(supportCase->SessionIdentifier(), 0);
    EXPECT_EQ(supportCase->DescriptionText(), L"");
    EXPECT_FALSE(supportCase->HasFixedSessionCode());
    EXPECT_EQ(seen.size(), 4u);

    subscription.reset();
    supportCase->SetName(L"Cid");
    EXPECT_EQ(seen.size(), 4u);

    // A subscription may outlive its case.
    auto late = supportCase->ConnectChanged([] {});
    const std::weak_ptr<InstantSupportCase> gone = supportCase;
    supportCase.reset();
    EXPECT_TRUE(gone.expired());
    late.reset();
}

} // namespace
} // namespace rdgui
