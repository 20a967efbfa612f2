// Qt lists to and from the settings' vectors: order kept, elements of another type skipped, and
// byte blocks copied.
#include "ui/qt/kit/ArrayVectorConversions.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

namespace arrayvectorconversionstest {
namespace {

using namespace rdgui;

TEST(ArrayVectorConversions, TextsSkipOtherElements)
{
    // The 7 is an integer in the middle of the list: it is left out, not turned into the text "7".
    const QVariantList array{QString("eins"), 7, QString::fromStdWString(L"zw\u00f6lf")};
    EXPECT_EQ(stringVector(array), (std::vector<std::wstring>{L"eins", L"zw\u00f6lf"}));
    // A null list is allowed and gives an empty vector.
    EXPECT_EQ(stringVectorFrom(nullptr), std::vector<std::wstring>{});
    EXPECT_EQ(stringVectorFrom(&array).size(), 2u);
    // An empty text is a text like the others and keeps its place on the way there and back.
    EXPECT_EQ(stringVector(arrayWithStringVector({L"a", L"", L"c"})), (std::vector<std::wstring>{L"a", L"", L"c"}));
}

TEST(ArrayVectorConversions, PathsOfTheTextsInOrder)
{
    const QVariantList array{QString("/tmp/a b"), 7, QString::fromStdWString(L"/home/\u00e9/x.txt")};
    EXPECT_EQ(pathVector(array), (std::vector<std::filesystem::path>{"/tmp/a b", "/home/\xc3\xa9/x.txt"}));
}

TEST(ArrayVectorConversions, Numbers)
{
    // The text "8" is skipped although it could be parsed as a number.
    EXPECT_EQ(integerVector(QVariantList{QString("8"), 7}), std::vector<int32_t>{7});
    EXPECT_EQ(integerVector(arrayWithIntegerVector({-1, 0, INT32_MAX})), (std::vector<int32_t>{-1, 0, INT32_MAX}));
    // 4000000000 lies above INT32_MAX, so it would come back negative if it passed through a
    // signed 32-bit element.
    EXPECT_EQ(unsignedIntegerVectorWithArray(arrayWithUnsignedIntegerVector({0u, 4000000000u})),
              (std::vector<uint32_t>{0u, 4000000000u}));
    EXPECT_EQ(arrayWithUnsignedIntegerVector({4000000000u}).at(0).typeId(), QMetaType::UInt);
}

TEST(ArrayVectorConversions, BoolsOneElementPerBit)
{
    // With 33 bits, the set bits 0 and 32 would fall into different 32-bit words, so a conversion
    // by words instead of by bits would show.
    std::vector<bool> bits(33, false);
    bits[0] = true;
    bits[32] = true;
    const QVariantList array = arrayWithBoolVector(bits);
    ASSERT_EQ(array.size(), 33);
    EXPECT_EQ(array.at(32).typeId(), QMetaType::Bool);
    EXPECT_EQ(boolVector(array), bits);
    // The integer 0 is skipped and does not become false, so three elements give two bits.
    EXPECT_EQ(boolVector(QVariantList{QString("x"), 0, true}), (std::vector<bool>{false, true}));
}

TEST(ArrayVectorConversions, ByteBlocksAreCopied)
{
    auto block = rdhelper::ByteArrayTuple::Allocate(3);
    block.data[0] = 1;
    block.data[2] = 0xff;
    const QVariantList array = arrayWithDataVector({block, rdhelper::ByteArrayTuple()});
    // Changed after the conversion: the array must still hold 1 as its first byte.
    block.data[0] = 9;
    ASSERT_EQ(array.size(), 2);
    // The length is given because the zero byte in the middle would otherwise end the literal.
    // Byte 1 was not written above, so the test relies on Allocate zeroing it.
    EXPECT_EQ(array.at(0).toByteArray(), QByteArray("\x01\x00\xff", 3));

    // The empty byte array stays as a block of length 0 while the text is dropped, so three
    // elements give two blocks.
    const auto blocks = dataVectorWithArray(QVariantList{QByteArray(), QString("no"), array.at(0)});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].length, 0u);
    EXPECT_EQ(std::vector<uint8_t>(blocks[1].begin(), blocks[1].end()), (std::vector<uint8_t>{1, 0, 0xff}));
}

} // namespace
} // namespace arrayvectorconversionstest
