// The plain panel of a remote desktop: two zeroed bitmaps per size, changed rectangles copied
// with their margin from the back to the front buffer, and the redraws they ask for handed to the
// main thread one at a time, however often the partner ends a frame.
#include "ui/remote/RemoteDesktopPanel.h"

#include "session/CBitmapBuffer.h"
#include "ui/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace remotedesktoppaneltest {
namespace {

using rdgui::RemoteDesktopPanel;
using rdshared::CBitmapBuffer;

uint32_t& Pixel(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return *reinterpret_cast<uint32_t*>(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4);
}

// Fills the back buffer with a colour and reports which front pixels took it.
std::vector<CRect> Copied(RemoteDesktopPanel& panel, const CRect& rect)
{
    const auto back = panel.GetBackBuffer();
    std::memset(back->GetData(), 0xAB, back->GetByteSize());
    panel.InvalidateRect(rect, false, true);
    const auto front = panel.GetFrontBuffer();
    CRect copied;
    for (int32_t y = 0; y < int32_t(front->GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(front->GetWidth()); ++x)
            if (Pixel(*front, x, y) == 0xABABABABu)
                copied.UnionRect(copied, CRect(x, y, x + 1, y + 1));
    std::memset(front->GetData(), 0, front->GetByteSize());
    return {copied};
}

TEST(RemoteDesktopPanelTest, BuffersAreMadeZeroedAndReplacedWhole)
{
    RemoteDesktopPanel panel;
    EXPECT_FALSE(panel.GetFrontBuffer());
    EXPECT_FALSE(panel.GetBackBuffer());
    const uint8_t palette[10] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8};
    panel.CreateBuffers(100, 50, 8, sizeof palette, palette);
    const auto front = panel.GetFrontBuffer(), back = panel.GetBackBuffer();
    ASSERT_TRUE(front && back);
    EXPECT_NE(front, back);
    EXPECT_EQ(front->GetDimensions(), rdshared::Dimensions(100, 50));
    EXPECT_EQ(back->GetBitsPerPixel(), 8u);
    EXPECT_EQ(panel.GetPalette().size(), 8u) << "whole entries only";
    for (uint32_t i = 0; i < back->GetByteSize(); ++i)
        ASSERT_EQ(back->GetData()[i] | front->GetData()[i], 0) << i;

    panel.CreateBuffers(64, 64, 32, 0, nullptr);
    EXPECT_NE(panel.GetBackBuffer(), back);
    EXPECT_EQ(panel.GetBackBuffer()->GetWidth(), 64u);
    EXPECT_TRUE(panel.GetPalette().empty());
    // A size the allocator cannot give leaves no bitmaps at all.
    panel.CreateBuffers(0, 64, 32, 0, nullptr);
    EXPECT_FALSE(panel.GetFrontBuffer());
    EXPECT_FALSE(panel.GetBackBuffer());
    EXPECT_TRUE(panel.IsScalingSupported());
    EXPECT_EQ(panel.GetScaleFactor(), 1.0);
}

TEST(RemoteDesktopPanelTest, ARectangleIsCopiedWithItsMarginAndClippedToTheBitmap)
{
    RemoteDesktopPanel panel;
    panel.CreateBuffers(100, 80, 32, 0, nullptr);
    EXPECT_EQ(Copied(panel, CRect(10, 10, 20, 20)), (std::vector<CRect>{CRect(6, 6, 24, 24)}));
    EXPECT_EQ(Copied(panel, CRect(0, 0, 2, 2)), (std::vector<CRect>{CRect(0, 0, 6, 6)}));
    EXPECT_EQ(Copied(panel, CRect(98, 78, 100, 80)), (std::vector<CRect>{CRect(94, 74, 100, 80)}));
    EXPECT_EQ(Copied(panel, CRect(-50, -50, 500, 500)), (std::vector<CRect>{CRect(0, 0, 100, 80)}));
    EXPECT_EQ(Copied(panel, CRect(200, 200, 300, 300)), (std::vector<CRect>{CRect()}));
    EXPECT_EQ(Copied(panel, CRect(30, 30, 30, 40)), (std::vector<CRect>{CRect()})) << "empty";
    // The partner's edges may lie at the ends of 32 bits: the margin must not overflow them.
    EXPECT_EQ(Copied(panel, CRect(0, 0, INT32_MAX, 10)), (std::vector<CRect>{CRect(0, 0, 100, 14)}));
    EXPECT_EQ(Copied(panel, CRect(INT32_MIN, INT32_MIN, 5, 5)), (std::vector<CRect>{CRect(0, 0, 9, 9)}));
    EXPECT_EQ(Copied(panel, CRect(INT32_MAX - 1, 0, INT32_MAX, 80)), (std::vector<CRect>{CRect()}));
}

TEST(RemoteDesktopPanelTest, FlushesPostOneRedrawAtATimeInFlippedCoordinates)
{
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    auto panel = std::make_shared<RemoteDesktopPanel>();
    std::vector<std::vector<CRect>> redraws;
    panel->SetRedrawHandler([&](const std::vector<CRect>& rects) { redraws.push_back(rects); });
    panel->CreateBuffers(100, 80, 32, 0, nullptr);
    std::thread([&] {
        // Not the loop's thread: the flushes are posted.
        rdgui::CMainThreadCall::SetLoop(loop);
        panel->InvalidateRect(CRect(), true, false);
        panel->InvalidateRect(CRect(10, 10, 20, 20), false, true);
        panel->InvalidateRect(CRect(), true, false);
        for (int i = 0; i < 1000; ++i) {
            panel->InvalidateRect(CRect(i % 90, 0, i % 90 + 1, 1), false, true);
            panel->InvalidateRect(CRect(), true, false);
        }
    }).join();
    EXPECT_EQ(panel->GetRedrawsPosted(), 1u) << "nothing recorded: no redraw; later flushes join the pending one";
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_LE(redraws[0].size(), RemoteDesktopPanel::kMaxRecordedRects) << "joined into bounding rectangles";
    CRect all;
    for (const CRect& rect : redraws[0])
        all.UnionRect(all, rect);
    // (10, 10)-(20, 20) and its margin is rows 56 to 74 from the bottom; the one-row rectangles the top.
    EXPECT_EQ(all, CRect(0, 56, 94, 80));
}

} // namespace
} // namespace remotedesktoppaneltest
