#include "session/WindowHandle.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace windowhandletest {
namespace {

TEST(WindowHandleTest, WindowNumbersWidenWithTheirSign)
{
    EXPECT_EQ(WindowHandle(-1), WindowHandle::Invalid);
    EXPECT_EQ(WindowHandle(-1).Value(), -1);
    EXPECT_FALSE(WindowHandle(0xFFFFFFFFu, 0u) == WindowHandle::Invalid);
    EXPECT_EQ(WindowHandle(0xFFFFFFFFu, 0u).Value(), 4294967295);
    EXPECT_EQ(WindowHandle(7u, 2u).Value(), 2 * 4294967296LL + 7);
    EXPECT_EQ(WindowHandle().Value(), 0);
    EXPECT_EQ(WindowHandle::Null.Value(), 0);
    EXPECT_EQ(WindowHandle(0x7FFFFFFF).Value(), 0x7FFFFFFF);
}

TEST(WindowHandleTest, OrdersAsSigned64BitValues)
{
    const WindowHandle lowTopBit(0x80000000u, 0u);
    EXPECT_TRUE(WindowHandle::Invalid < WindowHandle::Null);
    EXPECT_FALSE(WindowHandle::Null < WindowHandle::Invalid);
    EXPECT_TRUE(WindowHandle::Null < lowTopBit);
    EXPECT_TRUE(WindowHandle(-5) < WindowHandle(-1));
    EXPECT_TRUE(WindowHandle(0xFFFFFFFFu, 0u) < WindowHandle(0u, 1u));
    EXPECT_FALSE(lowTopBit < lowTopBit);

    // As a map key: sorted by value, equal values one entry.
    std::map<WindowHandle, int> windows{{lowTopBit, 3}, {WindowHandle::Null, 2}, {WindowHandle(-1), 1}};
    windows[WindowHandle::Invalid] = 4;
    ASSERT_EQ(windows.size(), 3u);
    std::vector<int64_t> values;
    for (const auto& [handle, tag] : windows)
        values.push_back(handle.Value());
    EXPECT_EQ(values, (std::vector<int64_t>{-1, 0, 0x80000000LL}));
}

} // namespace
} // namespace windowhandletest
