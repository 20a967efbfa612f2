#include "core/MasterResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rdhelper::MasterResponse;

namespace {

// Fields 0 to count + 1, so that both ends show.
std::vector<std::wstring> Parts(const std::wstring& text, uint32_t count)
{
    MasterResponse response;
    response.text = text;
    std::vector<std::wstring> parts;
    for (uint32_t n = 0; n <= count + 1; ++n)
        parts.push_back(response.GetPart(n));
    return parts;
}

using P = std::vector<std::wstring>;

} // namespace

TEST(MasterResponseTest, FieldsOfTheText)
{
    EXPECT_EQ(Parts(L"a_b@-@c_d", 3), (P{L"", L"a", L"b_c", L"d", L""}));
    EXPECT_EQ(Parts(L"a__b", 3), (P{L"", L"a", L"", L"b", L""}));
    EXPECT_EQ(Parts(L"", 1), (P{L"", L"", L""}));
    EXPECT_EQ(Parts(L"OK", 1), (P{L"", L"OK", L""}));
    EXPECT_EQ(Parts(L"_", 2), (P{L"", L"", L"", L""}));
    // Escapes are resolved left to right without overlap, and only inside a field.
    EXPECT_EQ(Parts(L"@-@-@_@-_-@", 3), (P{L"", L"_-@", L"@-", L"-@", L""}));
    EXPECT_EQ(Parts(L"@-@@-@", 1), (P{L"", L"__", L""}));
    MasterResponse response;
    response.text = L"x_y";
    EXPECT_EQ(response.GetPart(4294967295u), L"");
}

TEST(MasterResponseTest, TheTextIsSplitOnce)
{
    MasterResponse response;
    response.text = L"a_b";
    EXPECT_EQ(response.GetPart(2), L"b");
    response.text = L"c_d_e";
    EXPECT_EQ(response.GetPart(2), L"b");
    EXPECT_EQ(response.GetPart(3), L"");
}

TEST(MasterResponseTest, CopiesOwnTheirBytes)
{
    MasterResponse original;
    EXPECT_EQ(original.code, 0);
    EXPECT_EQ(original.dataLength, 0u);
    EXPECT_EQ(original.data, nullptr);

    original.code = 7;
    original.text = L"CONNECT_1.2.3.4";
    const uint8_t bytes[] = {1, 2, 3};
    original.SetData(bytes, 3);
    EXPECT_EQ(original.GetPart(1), L"CONNECT");

    MasterResponse copy(original);
    original.data[0] = 9;
    EXPECT_EQ(copy.code, 7);
    EXPECT_EQ(copy.text, L"CONNECT_1.2.3.4");
    ASSERT_EQ(copy.dataLength, 3u);
    EXPECT_EQ(std::vector<uint8_t>(copy.data.get(), copy.data.get() + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy.GetPart(2), L"1.2.3.4");

    MasterResponse assigned;
    assigned = copy;
    copy.SetData(nullptr, 0);
    EXPECT_EQ(copy.data, nullptr);
    ASSERT_EQ(assigned.dataLength, 3u);
    EXPECT_EQ(assigned.data[2], 3);

    MasterResponse empty(MasterResponse{});
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.dataLength, 0u);
}
