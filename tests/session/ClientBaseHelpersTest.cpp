// The client base's small helpers: the OEM identifier's length test, the password placeholder,
// the multiple-password question over the settings, and both conference-type conversions.
#include "session/ClientBaseHelpers.h"

#include "core/ByteArrayTuple.h"
#include "session/ClientSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace clientbasehelperstest {
namespace {

using namespace rdclientbase;

TEST(ClientBaseHelpers, OEMIDsAreSixOrThirtySixCharacters)
{
    EXPECT_TRUE(IsValidOEMID(L"ABC123"));
    EXPECT_TRUE(IsValidOEMID(std::wstring(36, L'x')));
    EXPECT_FALSE(IsValidOEMID(L"ABC1234"));
    EXPECT_FALSE(IsValidOEMID(std::wstring(35, L'x')));
    EXPECT_FALSE(IsValidOEMID(L""));
}

TEST(ClientBaseHelpers, PlaceholderIsTenAsterisks)
{
    EXPECT_EQ(GetPasswordPlaceholder(), L"**********");
}

TEST(ClientBaseHelpers, MultiplePasswordsNeedOneStoredElement)
{
    rdtest::TestUserSettings settings;
    EXPECT_FALSE(HasMultiplePasswords(settings));
    settings.SetValue(ClientSettingsKeys::kMultiPwdMgmtPwdData,
                         std::vector<rdhelper::ByteArrayTuple>{rdhelper::ByteArrayTuple::Allocate(4)}, true,
                      rdhelper::ChangedByUser);
    EXPECT_TRUE(HasMultiplePasswords(settings));
}

int32_t Combine(int32_t type, int32_t kind)
{
    return CombineConferenceTypes(type, kind);
}

// (type, kind written, or -7 when untouched)
std::pair<int32_t, int32_t> Split(int32_t combined)
{
    int32_t kind = -7;
    const int32_t type = SplitConferenceType(combined, kind);
    return {type, kind};
}

TEST(ClientBaseHelpers, ConferenceTypesCombine)
{
    EXPECT_EQ(Combine(5, 0), 0);
    EXPECT_EQ(Combine(5, 2), 1);
    EXPECT_EQ(Combine(0, 1), 0);
    EXPECT_EQ(Combine(1, 1), 2);
    EXPECT_EQ(Combine(2, 1), 3);
    EXPECT_EQ(Combine(3, 1), 1);
    EXPECT_EQ(Combine(7, 1), 4);
    EXPECT_EQ(Combine(2, 0), 0);
    // Types are compared unsigned: a negative type is "above 3".
    EXPECT_EQ(Combine(-1, 3), 4);
}

TEST(ClientBaseHelpers, ConferenceTypesSplit)
{
    EXPECT_EQ(Split(0), std::make_pair(0, 0));
    EXPECT_EQ(Split(1), std::make_pair(0, 2));
    EXPECT_EQ(Split(2), std::make_pair(1, 1));
    EXPECT_EQ(Split(3), std::make_pair(2, 1));
    EXPECT_EQ(Split(4), std::make_pair(3, 1));
    EXPECT_EQ(Split(9), std::make_pair(3, -7));
    EXPECT_EQ(Split(-1), std::make_pair(3, -7));
}

} // namespace
} // namespace clientbasehelperstest
