/*
 * Collects named parameters and renders them as one "key=value" text joined by '&'. Keys are
 * lower-cased and sorted, and the first value given for a key stays. A command may also carry a
 * binary payload, which the rendered text leaves out and which a copy has to duplicate.
 */
#include "settings/MasterCommand.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

using namespace rdhelper;

TEST(MasterCommand, RendersLowerCaseKeysInOrderWithValuesAsSet)
{
    MasterCommand empty;
    EXPECT_EQ(empty.GetText(), L"");

    MasterCommand command;
    command.SetParameter(L"F", L"GetPublicKey");
    // Set after "F" but rendered before it, because the order follows the key and not the calls.
    command.SetParameter(L"ClientID", 123456789);
    EXPECT_EQ(command.GetText(), L"clientid=123456789&f=GetPublicKey");

    // Each '&' in a value becomes '_', so "a&b&&c" turns into "a_b__c" and cannot start another
    // parameter. Other characters, such as '=' and '%', pass unchanged.
    command.SetParameter(L"Name", L"a&b&&c");
    command.SetParameter(L"neg", -42);
    command.SetParameter(L"Key", ByteArrayTuple(4, std::shared_ptr<uint8_t[]>(new uint8_t[4]{0xfb, 0xff, 0x00, 0x41})));
    command.SetParameter(L"Text", L"a b=c%20?\u00e9");
    EXPECT_EQ(command.GetText(), L"clientid=123456789&f=GetPublicKey&key=+/8AQQ==&name=a_b__c&neg=-42&text=a b=c%20?\u00e9");
}

TEST(MasterCommand, TheFirstValueOfAKeyStays)
{
    MasterCommand command;
    command.SetParameter(L"ID", L"first");
    EXPECT_EQ(command.GetText(), L"id=first");
    command.SetParameter(L"id", L"second");
    // The rule also holds across types: a number does not replace a text that was set first.
    command.SetParameter(L"Id", 7);
    EXPECT_EQ(command.GetText(), L"id=first");
}

TEST(MasterCommand, KeysAreLowerCasedTheSameUnderEveryLocale)
{
    // A Turkish locale lower-cases "I" to a dotless i; the server knows only "clientid".
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool turkish = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
    MasterCommand command;
    command.SetParameter(L"ClientID", 1);
    command.SetParameter(L"\u00c9T\u00c9", L"x"); // only ASCII letters change
    // The locale belongs to the whole process, so it is put back at once. The saved name is a
    // string copy because a later setlocale call may overwrite the buffer the first one returned.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(command.GetText(), L"clientid=1&\u00c9t\u00c9=x");
    if (!turkish)
        GTEST_LOG_(INFO) << "no tr_TR locale here; the ASCII rule was checked under the current one";
}

TEST(MasterCommand, CopiesAreIndependent)
{
    MasterCommand original;
    original.SetParameter(L"F", L"SetPublicKey");
    original.payloadLength = 3;
    original.payload.reset(new uint8_t[3]{1, 2, 3});
    EXPECT_EQ(original.GetText(), L"f=SetPublicKey");

    MasterCommand copy(original);
    EXPECT_EQ(copy.GetText(), original.GetText());
    ASSERT_EQ(copy.payloadLength, 3u);
    // Equal contents at different addresses. With a shared buffer, the write to copy.payload below
    // would change the original too.
    ASSERT_NE(copy.payload.get(), original.payload.get());
    EXPECT_EQ(std::memcmp(copy.payload.get(), original.payload.get(), 3), 0);

    copy.SetParameter(L"x", L"y");
    copy.payload[0] = 9;
    EXPECT_EQ(copy.GetText(), L"f=SetPublicKey&x=y");
    EXPECT_EQ(original.GetText(), L"f=SetPublicKey");
    EXPECT_EQ(original.payload[0], 1);

    MasterCommand assigned;
    // A parameter of the target's own, which the assignment has to remove and not merge.
    assigned.SetParameter(L"old", L"1");
    assigned = copy;
    EXPECT_EQ(assigned.GetText(), L"f=SetPublicKey&x=y");
    EXPECT_EQ(assigned.payload[0], 9);
    const MasterCommand& self = assigned;
    // Self-assignment: the payload must not be released before it has been copied.
    assigned = self;
    EXPECT_EQ(assigned.GetText(), L"f=SetPublicKey&x=y");
    EXPECT_EQ(assigned.payloadLength, 3u);
}
