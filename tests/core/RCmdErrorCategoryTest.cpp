#include "core/RCmdErrorCategory.h"

#include <gtest/gtest.h>

namespace {

TEST(RCmdErrorCategoryTest, ResultsBecomeCodesOfTheRCommandCategory)
{
    const std::pair<uint32_t, int> table[] = {{0, 5}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 5}, {6, 4}, {7, 5}, {0xFFFFFFFF, 5}};
    for (auto [result, code] : table) {
        const boost::system::error_code ec = rdrcmd::AckResultToErrorCode(rdrcmd::AckResult(result));
        EXPECT_EQ(ec.value(), code) << result;
        EXPECT_EQ(&ec.category(), &rdrcmd::GetErrorCategory());
    }
    EXPECT_FALSE(rdrcmd::AckResultToErrorCode(rdrcmd::AckResult_Success));
    EXPECT_STREQ(rdrcmd::GetErrorCategory().name(), "RCommand");
}

TEST(RCmdErrorCategoryTest, Messages)
{
    const std::pair<int, const char*> table[] = {{0, "Success"},
                                                 {1, "Timeout"},
                                                 {2, "No route"},
                                                 {3, "Cancel"},
                                                 {4, "Command not handled by receiver"},
                                                 {5, "Unknown error"},
                                                 {6, "Unknown error 6"},
                                                 {-1, "Unknown error -1"}};
    for (auto [code, text] : table)
        EXPECT_EQ(rdrcmd::MakeErrorCode(code).message(), text);
}

} // namespace
