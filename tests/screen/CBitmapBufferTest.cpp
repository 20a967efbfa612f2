#include "screen/CBitmapBuffer.h"
#include "screen/NSGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace cbitmapbuffertest {
namespace {

using rdshared::CBitmapBuffer;
using rdshared::Dimensions;

bool Aligned64(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

TEST(CBitmapBuffer, OwningBufferRoundsItsOwnStrideToAlignedRows)
{
    struct Case {
        uint32_t width, height, bits, stride;
        Dimensions allocation;
        uint32_t wantStride, wantByteSize;
    };
    const Case cases[] = {
        {100, 10, 32, 0, {}, 448, 4480},      // 400 bytes a row, rounded up
        {5, 3, 4, 0, {}, 64, 192},            // 20 bits take 3 bytes
        {129, 2, 4, 0, {}, 128, 256},         // a partial 65th byte still needs its row room
        {1, 1, 4, 0, {}, 64, 64},
        {30, 10, 8, 0, {0, 20}, 64, 1280},    // 20 rows reserved, 10 shown
        {1920, 1080, 32, 0, {}, 7680, 8294400},
        {10, 4, 32, 100, {}, 100, 400},       // the caller's stride is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.bits);
        CBitmapBuffer buffer(c.width, c.height, c.bits, c.stride, c.allocation);
        EXPECT_EQ(buffer.GetStride(), c.wantStride);
        EXPECT_EQ(buffer.GetByteSize(), c.wantByteSize);
        EXPECT_EQ(buffer.GetHeight(), c.height);
        ASSERT_NE(buffer.GetData(), nullptr);
        EXPECT_TRUE(Aligned64(buffer.GetData()));
        // The whole byte size is usable memory (ASan reports otherwise).
        buffer.GetData()[buffer.GetByteSize() - 1] = 1;
    }
    CBitmapBuffer reserved(30, 10, 8, 0, {0, 20});
    EXPECT_EQ(reserved.GetAllocationDimensions(), Dimensions(30, 20));
    EXPECT_EQ(reserved.GetDimensions(), Dimensions(30, 10));
    EXPECT_EQ(reserved.GetRect(), CRect(0, 0, 30, 10));
    EXPECT_EQ(CSize(reserved.GetDimensions()), CSize(30, 10));
}

TEST(CBitmapBuffer, EmptyOrOversizedAllocationLeavesNoBlock)
{
    for (const CBitmapBuffer& buffer : {CBitmapBuffer(0, 10, 32), CBitmapBuffer(10, 0, 32),
                                        CBitmapBuffer(65536, 65536, 32), CBitmapBuffer(10, 0, 32, 64),
                                        // A row size that wraps in 32 bits would give a tiny row.
                                        CBitmapBuffer(0x40000001, 1, 32)}) {
        EXPECT_EQ(buffer.GetData(), nullptr);
        EXPECT_EQ(buffer.GetStride(), 0u);
        EXPECT_EQ(buffer.GetByteSize(), 0u);
    }
}

TEST(CBitmapBuffer, WrappingBufferUsesUnroundedRowsAndNeverFrees)
{
    std::vector<uint8_t> memory(9 * 4);
    CBitmapBuffer wrapped(memory.data(), 3, 2, 24, 0, {0, 4});
    EXPECT_EQ(wrapped.GetData(), memory.data());
    EXPECT_EQ(wrapped.GetStride(), 9u);
    EXPECT_EQ(wrapped.GetByteSize(), 36u);
    EXPECT_EQ(CBitmapBuffer(memory.data(), 3, 1, 4).GetStride(), 2u) << "the partial byte is part of the row";
    EXPECT_EQ(wrapped.GetColorFormat(), CBitmapBuffer::ColorFormat::Standard);
}

TEST(CRect, IntersectionAndUnion)
{
    struct Case {
        CRect a, b;
        bool intersects;
        CRect intersection;
        bool unites;
        CRect unionRect;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, false, {}, true, {0, 0, 20, 10}},       // edges only touch
        {{0, 0, 10, 10}, {5, -5, 15, 5}, true, {5, 0, 10, 5}, true, {0, -5, 15, 10}},
        {{3, 3, 3, 8}, {1, 2, 3, 4}, false, {}, true, {1, 2, 3, 4}},               // one empty
        {{1, 2, 3, 4}, {5, 5, 5, 9}, false, {}, true, {1, 2, 3, 4}},
        {{0, 0, 0, 0}, {4, 4, 2, 6}, false, {}, false, {}},                        // both empty
    };
    for (const Case& c : cases) {
        CRect result(9, 9, 9, 9);
        EXPECT_EQ(result.IntersectRect(c.a, c.b), c.intersects);
        EXPECT_EQ(result, c.intersection);
        EXPECT_EQ(result.UnionRect(c.a, c.b), c.unites);
        EXPECT_EQ(result, c.unionRect);
    }
}

TEST(CRect, MeasuresAndMoves)
{
    CRect r(CPoint(2, 3), CSize(4, -1));
    EXPECT_EQ(r, CRect(2, 3, 6, 2));
    EXPECT_EQ(r.Size(), CSize(4, -1));
    EXPECT_TRUE(r.IsRectEmpty());
    EXPECT_FALSE(r.IsRectNull());
    r.OffsetRect(CPoint(-2, 1));
    EXPECT_EQ(r, CRect(0, 4, 4, 3));
    EXPECT_EQ(r.TopLeft(), CPoint(0, 4));
    r.SetRectEmpty();
    EXPECT_TRUE(r.IsRectNull());

    CPoint p(1, 2);
    EXPECT_EQ(p.Offset(CSize(3, 4)), CPoint(4, 6));
    EXPECT_EQ(p - CPoint(1, 1), CPoint(3, 5));
    EXPECT_EQ(-p, CPoint(-4, -6));
}

TEST(NSGeometry, ConvertsWithTruncationTowardZero)
{
    EXPECT_EQ(CRectFromNSRect(NSRect{{-1.5f, 2.7f}, {3.0f, 1.0f}}), CRect(-1, 2, 1, 3));
    const NSRect r = NSRectFromCRect(CRect(1, 2, 4, 8));
    EXPECT_EQ(r.origin.x, 1.0f);
    EXPECT_EQ(r.origin.y, 2.0f);
    EXPECT_EQ(r.size.width, 3.0f);
    EXPECT_EQ(r.size.height, 6.0f);
    EXPECT_EQ(CSizeFromNSSize(NSSize{-2.9f, 7.9f}), CSize(-2, 7));
}

} // namespace
} // namespace cbitmapbuffertest
