#include "transport/AsioLibError.h"

#include <gtest/gtest.h>

using namespace rdasiolib::error;

TEST(AsioLibError, NameAndMessages)
{
    const auto& category = GetAsioLibCategory();
    EXPECT_STREQ(category.name(), "AsioLib");
    const std::pair<int, const char*> table[] = {
        {1, "RemoteSession is already ending"},
        {2, "Connection is already stopping"},
        {3, "Connection is already closing"},
        {4, "Connection SendQueue limit reached"},
        {5, "Final CCommand is already in SendQueue"},
        {6, "Ack handler not supported because CCommand V2 is not supported"},
        {7, "Wrong MagicCode"},
        {8, "Length too long"},
        {9, "Offset too short"},
        {10, "Offset too long"},
        {11, "Wrong state"},
        {12, "Not enough data"},
        {13, "No RemoteSession available"},
        {14, "No GatewaySession available"},
        {15, "Carrier missing"},
        {16, "Unknown AsioLib-Error: 16"},
        {0, "Unknown AsioLib-Error: 0"},
        {-1, "Unknown AsioLib-Error: -1"},
    };
    for (const auto& [value, text] : table)
        EXPECT_EQ(category.message(value), text) << value;
}

TEST(AsioLibError, CodesCompareByCategoryIdentity)
{
    const boost::system::error_code fromEnum = not_enough_data;
    EXPECT_EQ(fromEnum, MakeAsioLibError(12));
    EXPECT_EQ(&fromEnum.category(), &GetAsioLibCategory());
    EXPECT_EQ(fromEnum.message(), "Not enough data");
    EXPECT_NE(MakeAsioLibError(12), boost::system::error_code(12, boost::system::system_category()));
    EXPECT_TRUE(fromEnum);
}
