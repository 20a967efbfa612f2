#include "clipboard/ClipboardRecords.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// The largest allocation this thread asked for while a LargestAllocation lives: a reader that
// trusts a length before checking it asks for gigabytes here.
thread_local bool t_counting = false;
thread_local std::size_t t_largest = 0;

struct LargestAllocation {
    LargestAllocation()
    {
        t_largest = 0;
        t_counting = true;
    }
    ~LargestAllocation() { t_counting = false; }
    std::size_t Bytes() const { return t_largest; }
};

} // namespace

void* operator new(std::size_t size)
{
    if (t_counting && size > t_largest)
        t_largest = size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace clipboardrecordstest {
namespace {

namespace dt = rddatatransceiver;
using rdhelper::ByteArrayTuple;
using rdhelper::ParticipantIdentifier;
using rdtest::TupleFromHex;

std::string Hex(const ByteArrayTuple& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string Le32(uint32_t value)
{
    std::string bytes(4, '\0');
    rdhelper::WriteLittleEndian<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), value);
    return bytes;
}

std::string Compact(std::string hex)
{
    std::erase(hex, ' ');
    return hex;
}

// The reader's exception text, or "" when it read the bytes.
std::string Failure(const std::function<void()>& read)
{
    try {
        read();
    } catch (const rdhelper::CException& e) {
        return e.what();
    }
    return "";
}

TEST(ClipboardContent, AnEmptyContentIsTwentyBytesAndAShortParticipantReadsAsZero)
{
    dt::ClipboardContent content(0x01020304, {});
    content.SetParticipant(ParticipantIdentifier(5, 7));
    const ByteArrayTuple bytes = content.ToBuffer();
    EXPECT_EQ(Hex(bytes), Compact("04030201 08000000 0500000007000000 00000000")) << "4 + 4 + 8 + 4 bytes";
    const auto back = dt::ClipboardContent::FromBuffer(bytes);
    EXPECT_EQ(back->GetSnapshotId(), 0x01020304u);
    EXPECT_EQ(back->GetParticipant(), ParticipantIdentifier(5, 7));
    EXPECT_EQ(back->GetRowCount(), 0u);

    // Sixteen bytes: a participant part of 4 bytes gives the zero participant, the rows still count.
    const auto shortParticipant = dt::ClipboardContent::FromBuffer(TupleFromHex("09000000 04000000 05000000 00000000"));
    EXPECT_EQ(shortParticipant->GetSnapshotId(), 9u);
    EXPECT_EQ(shortParticipant->GetParticipant(), ParticipantIdentifier());
    EXPECT_EQ(shortParticipant->GetRowCount(), 0u);
}

TEST(ClipboardContent, RowsRoundTripInOrderAndZeroLengthElementsAreSkipped)
{
    dt::ClipboardContent content(77, {});
    EXPECT_FALSE(content.AddRow(nullptr));
    content.AddRow(std::make_shared<dt::ClipboardContentRow>(L"text/plain;charset=utf-8", L"", 12, ByteArrayTuple(),
                                                             dt::ClipboardContentRow::kSnapshotRowFlags));
    content.AddRow(std::make_shared<dt::ClipboardContentRow>(dt::kClipboardFormatUnicodePlainText,
                                                             L"text/plain;charset=utf-8", 12, ByteArrayTuple(),
                                                             dt::ClipboardContentRow::kSnapshotRowFlags));
    content.AddRow(std::make_shared<dt::ClipboardContentRow>(
        dt::kClipboardInformationRowName, L"", 2, ByteArrayTuple(2, std::shared_ptr<uint8_t[]>(new uint8_t[2]{0xde, 0xad})),
        dt::ClipboardContentRow::kInformationRowFlags));

    ByteArrayTuple bytes = content.ToBuffer();
    // A zero-length element added to the list (count + 1) and trailing bytes are both passed over.
    std::string wire(bytes.begin(), bytes.end());
    rdhelper::WriteLittleEndian<uint32_t>(reinterpret_cast<uint8_t*>(wire.data()) + 16, 4);
    wire += std::string(4, '\0') + "trailing";
    const auto back = dt::ClipboardContent::FromBytes(reinterpret_cast<const uint8_t*>(wire.data()), uint32_t(wire.size()));

    ASSERT_EQ(back->GetRowCount(), 3u);
    const dt::ClipboardContentRow& common = *back->GetRows()[1];
    EXPECT_EQ(common.GetName(), dt::kClipboardFormatUnicodePlainText);
    EXPECT_EQ(common.GetSourceFormat(), L"text/plain;charset=utf-8");
    EXPECT_EQ(common.GetSize(), 12u);
    EXPECT_FALSE(common.HasData());
    const dt::ClipboardContentRow& information = *back->GetRows()[2];
    ASSERT_TRUE(information.HasData());
    EXPECT_EQ(Hex(information.GetData()), "dead");
    EXPECT_EQ(information.GetFlags().a, 0u);
    EXPECT_EQ(information.GetFlags().e, 1u);

    content.RemoveRows(dt::kClipboardFormatUnicodePlainText);
    ASSERT_EQ(content.GetRowCount(), 2u);
    EXPECT_EQ(content.GetRows()[1]->GetName(), dt::kClipboardInformationRowName);
}

TEST(ClipboardContentRow, AnEmptyRowIsFortyBytesAndThirtyNineFail)
{
    const dt::ClipboardContentRow row(L"", L"", 0, {}, 1, 2, 3, 4, 5);
    const ByteArrayTuple bytes = row.ToBuffer();
    EXPECT_EQ(Hex(bytes), Compact("01000000 00000000 02000000 03000000 04000000 0000000000000000 00000000 00000000 05000000"));
    const auto back = dt::ClipboardContentRow::FromBuffer(bytes);
    EXPECT_EQ(back->GetFlags().d, 4u);
    EXPECT_EQ(Failure([&] { dt::ClipboardContentRow::FromBytes(bytes.begin(), 39); }),
              "not enough data available to parse ClipboardContentRow");

    // Every field in its place: a name "ab", 3 bytes inline, source "c", size 2^40 + 1.
    const dt::ClipboardContentRow full(L"ab", L"c", (uint64_t(1) << 40) + 1,
                                       ByteArrayTuple(3, std::shared_ptr<uint8_t[]>(new uint8_t[3]{7, 8, 9})),
                                       dt::ClipboardContentRow::kSnapshotRowFlags);
    EXPECT_EQ(Hex(full.ToBuffer()), Compact("01000000 04000000 61006200 00000000 01000000 01000000 0100000000010000"
                                            "03000000 070809 02000000 6300 01000000"));
}

TEST(ClipboardInformation, ParticipantLengthDecides)
{
    const dt::ClipboardInformation information(ParticipantIdentifier(0x11, 0x22), 0x33);
    const ByteArrayTuple bytes = information.ToBuffer();
    EXPECT_EQ(Hex(bytes), Compact("08 11000000 22000000 33000000"));
    const dt::ClipboardInformation back = dt::ClipboardInformation::FromBuffer(bytes);
    EXPECT_EQ(back.GetParticipant(), ParticipantIdentifier(0x11, 0x22));
    EXPECT_EQ(back.GetSnapshotId(), 0x33u);

    const dt::ClipboardInformation noParticipant = dt::ClipboardInformation::FromBuffer(TupleFromHex("00 33000000"));
    EXPECT_EQ(noParticipant.GetParticipant(), ParticipantIdentifier());
    EXPECT_EQ(noParticipant.GetSnapshotId(), 0x33u);

    EXPECT_EQ(Failure([&] { dt::ClipboardInformation::FromBytes(bytes.begin(), 12); }),
              "not enough data available to parse ClipboardInformation");
}

TEST(ClipboardFileDescriptor, FieldsStandAtTheirWireOffsets)
{
    const dt::ClipboardFileDescriptor descriptor(2, 0, true, 0x1111, 0x2222, 0x3333, L"a/b/c.txt", 0x44, 0x5555);
    const ByteArrayTuple bytes = descriptor.ToBuffer();
    // type, reserved, root, index, creation, second stamp, modification, size, path length, path.
    EXPECT_EQ(Hex(bytes), Compact("02000000 00 01 44000000 1111000000000000 2222000000000000 3333000000000000"
                                  "5555000000000000 12000000 61002f0062002f0063002e00740078007400"));
    const auto back = dt::ClipboardFileDescriptor::FromBuffer(bytes);
    EXPECT_EQ(back->GetType(), 2u);
    EXPECT_EQ(back->GetReserved(), 0);
    EXPECT_TRUE(back->IsRoot());
    EXPECT_EQ(back->GetIndex(), 0x44u);
    EXPECT_EQ(back->GetCreationTime(), 0x1111);
    EXPECT_EQ(back->GetSecondTimeStamp(), 0x2222);
    EXPECT_EQ(back->GetModificationTime(), 0x3333);
    EXPECT_EQ(back->GetSize(), 0x5555u);
    EXPECT_EQ(back->GetPath(), L"a/b/c.txt");
    EXPECT_EQ(Failure([&] { dt::ClipboardFileDescriptor::FromBytes(bytes.begin(), bytes.length - 1); }),
              "not enough data available to parse ClipboardFileDescriptor");
}

TEST(ClipboardFileGroupDescriptor, CountsBeyondTheDataFailAndZeroLengthsAreSkipped)
{
    const auto file = std::make_shared<dt::ClipboardFileDescriptor>(1, 0, true, 1, 2, 2, L"f", 9, 10);
    const ByteArrayTuple one = file->ToBuffer();
    std::string twoOfThree = Le32(3);
    for (int i = 0; i < 2; ++i)
        twoOfThree += Le32(one.length) + std::string(one.begin(), one.end());
    const auto read = [](const std::string& wire) {
        return dt::ClipboardFileGroupDescriptor::FromBytes(reinterpret_cast<const uint8_t*>(wire.data()),
                                                           uint32_t(wire.size()));
    };
    EXPECT_EQ(Failure([&] { read(twoOfThree); }), "not enough data available to parse ClipboardFileGroupDescriptor");
    const auto withZero = read(twoOfThree + Le32(0));
    ASSERT_EQ(withZero->GetFileDescriptors().size(), 2u);
    EXPECT_EQ(withZero->GetFileDescriptors()[1]->GetPath(), L"f");

    // A broken element fails the list with its own name.
    std::string broken = Le32(1) + Le32(45) + std::string(45, '\0');
    EXPECT_EQ(Failure([&] { read(broken); }), "not enough data available to parse ClipboardFileDescriptor");

    const dt::ClipboardFileGroupDescriptor group({file, file});
    const ByteArrayTuple written = group.ToBuffer();
    EXPECT_EQ(read(std::string(written.begin(), written.end()))->GetFileDescriptors().size(), 2u);
}

// Each record with one length or count set to all ones; the bytes around it are valid.
TEST(ClipboardRecords, AllOnesLengthsFailBeforeAnythingIsAllocated)
{
    struct Case {
        const char* what;
        std::string hex;
        std::function<void(const ByteArrayTuple&)> read;
        std::string failure;
    };
    const auto content = [](const ByteArrayTuple& b) { dt::ClipboardContent::FromBuffer(b); };
    const auto row = [](const ByteArrayTuple& b) { dt::ClipboardContentRow::FromBuffer(b); };
    const auto descriptor = [](const ByteArrayTuple& b) { dt::ClipboardFileDescriptor::FromBuffer(b); };
    const auto group = [](const ByteArrayTuple& b) { dt::ClipboardFileGroupDescriptor::FromBuffer(b); };
    const std::string emptyRow = "01000000 00000000 00000000 00000000 00000000 0000000000000000 00000000 00000000 00000000";
    const Case cases[] = {
        {"content participant", "01000000 ffffffff 00000000 00000000", content, "ClipboardContent"},
        {"content count", "01000000 00000000 ffffffff", content, "ClipboardContent"},
        {"content row length", "01000000 00000000 01000000 ffffffff" + emptyRow, content, "ClipboardContent"},
        {"row name", "01000000 ffffffff" + emptyRow.substr(17), row, "ClipboardContentRow"},
        {"row data", "01000000 00000000 00000000 00000000 00000000 0000000000000000 ffffffff 00000000 00000000", row,
         "ClipboardContentRow"},
        {"row source", "01000000 00000000 00000000 00000000 00000000 0000000000000000 00000000 ffffffff 00000000", row,
         "ClipboardContentRow"},
        {"descriptor path", "01000000 00 01 00000000" + std::string(64, '0') + "ffffffff", descriptor,
         "ClipboardFileDescriptor"},
        {"group count", "ffffffff 00000000", group, "ClipboardFileGroupDescriptor"},
        {"group element", "01000000 ffffffff" + std::string(92, '0'), group, "ClipboardFileGroupDescriptor"},
    };
    for (const Case& c : cases) {
        const ByteArrayTuple bytes = TupleFromHex(c.hex);
        std::string failure;
        std::size_t largest = 0;
        {
            const LargestAllocation counting;
            failure = Failure([&] { c.read(bytes); });
            largest = counting.Bytes();
        }
        EXPECT_EQ(failure, "not enough data available to parse " + c.failure) << c.what;
        EXPECT_LT(largest, 4096u) << c.what;
    }
}

TEST(ClipboardRecords, FormatSizeStringDropsRemaindersUpToPetabytes)
{
    const std::pair<uint64_t, std::wstring> cases[] = {
        {0, L"0 byte"},
        {1023, L"1023 byte"},
        {1024, L"1 KB"},
        {1536, L"1 KB"},
        {1048575, L"1023 KB"},
        {1048576, L"1 MB"},
        {uint64_t(1) << 30, L"1 GB"},
        {uint64_t(1) << 40, L"1 TB"},
        {uint64_t(1) << 50, L"1 PB"},
        {uint64_t(1) << 60, L"1024 PB"},
        {UINT64_MAX, L"16383 PB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(dt::FormatSizeString(bytes), text) << bytes;
}

TEST(ClipboardRecords, CommonFormatsAndTheirTextData)
{
    EXPECT_EQ(dt::kClipboardFormatHtml, L"com.rondelmark.clipboard.html");
    EXPECT_EQ(dt::kClipboardInformationMarkerType, L"com.rondelmark.RDClipboard");
    EXPECT_TRUE(dt::IsClipboardCommonFormat(dt::kClipboardFormatFileContents));
    EXPECT_FALSE(dt::IsClipboardCommonFormat(dt::kClipboardInformationRowName));
    EXPECT_FALSE(dt::IsClipboardCommonFormat(L"text/html"));

    EXPECT_EQ(Hex(dt::MakeUnicodePlainTextData(L"a\nb")), "61000d000a0062000000") << "CRLF and one NUL: 10 bytes";
    EXPECT_EQ(Hex(dt::MakeUnicodePlainTextData(L"a\r\nb")), "61000d000a0062000000") << "CRLF is kept, not doubled";
}

} // namespace
} // namespace clipboardrecordstest
