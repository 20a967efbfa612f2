// The remote-desktop panel of a client session with its view mediator and a recording view: what
// the decoder copies into the front buffer (grown by 4 pixels, cut to the buffer), the batches of
// rectangles that reach the view, the notices, the format handed to the image processor, and the
// mouse commands that reach the partner (buttons, wheel, coalesced moves, the partner's
// coordinates, clicks while input is not allowed).
#include "ui/remote/CRemoteDesktopPanelView.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/host/CKeyboard.h"
#include "gui/host/KeySender.h"
#include "gui/host/Keyboard.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/RemoteCursorBitmap.h"
#include "gui/remote/RemoteCursorForView.h"
#include "gui/remote/RowAlignedWidth.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/InfoCommandHandlerBase.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/FakeDialogViews.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ClientViewController.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/ImageBufferProcessing.h"
#include "ui/remote/MouseEventWrapper.h"
#include "ui/sessionwidgets/IRDWidgetWhiteboard.h"
#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using rdgui::ClientViewMediator;
using rdgui::CRemoteDesktop;
using rdgui::CRemoteDesktopPanel;
using rdgui::CRemoteDesktopPanelView;
using rdhelper::BCommand;
using rdshared::CPseudoSocket;

// The two ends of one socket pair: the client under test talks on the first, and the tests read on
// the second what the partner would get.
constexpr uint32_t kOwnSession = 6410, kPartnerSession = 6411;
// Used both as the sender of the partner's commands and as the participant whose remote desktop is
// created; its high part is also the PartnerID of the connection parameters.
constexpr rdhelper::ParticipantIdentifier kPartner{0x0a0b0c0du, 9};

// Takes the place of the real widget: whatever the mediator hands over is kept in lists, in the
// order it came, for the tests to compare.
class RecordingView : public rdgui::IClientView {
public:
    // Runs on whichever thread drops the last reference, which lets a test find out on which
    // thread the view ended.
    ~RecordingView() override
    {
        if (onDestroyed)
            onDestroyed();
    }
    void SetMediator(rdgui::ClientViewMediating* m) override { mediator = m; }
    rdgui::ClientViewMediating* GetMediator() const override { return mediator; }
    // Kept as whole-pixel rectangles in the view's own coordinates, whose y axis runs upwards.
    void SetNeedsDisplayInRect(const NSRect& rect) override { rects.push_back(CRectFromNSRect(rect)); }
    // Redraws of the whole view leave no trace, so the list of rectangles holds partial redraws
    // only.
    void SetNeedsDisplay() override {}
    void SetCursor(std::shared_ptr<const rdgui::ClientViewCursor> cursor, bool changeMouseCursor) override
    {
        cursors.emplace_back(std::move(cursor), changeMouseCursor);
    }
    void SetServerCursorPosition(const NSPoint& point) override { positions.push_back(CPoint(int32_t(point.x), int32_t(point.y))); }
    void SelectingSingleWindowChanged() override { ++selectingChanges; }
    // Key input is matched against this number: the tests send 77 for this view and 78 for some
    // other window.
    int64_t WindowNumber() const override { return 77; }
    float AspectRatio() const override { return 1; }
    void* NativeWidget() const override { return nullptr; }

    // Not owned. The mediator sets it to null when it is reset, and a test checks that.
    rdgui::ClientViewMediating* mediator = nullptr;
    std::function<void()> onDestroyed;
    std::vector<CRect> rects;
    std::vector<std::pair<std::shared_ptr<const rdgui::ClientViewCursor>, bool>> cursors;
    std::vector<CPoint> positions;
    int selectingChanges = 0;
};

// The smallest command the tests need: no origin, native size or palette. A test that depends on
// one of these adds it to the returned command before delivering it.
std::shared_ptr<BCommand> DisplayParams(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    auto command = std::make_shared<BCommand>(CRemoteDesktop::kTypeDisplayParams, BCommand::ClassSession);
    command->SetParamU32(CRemoteDesktop::kParamWidth, width);
    command->SetParamU32(CRemoteDesktop::kParamHeight, height);
    command->SetParamU32(CRemoteDesktop::kParamBitsPerPixel, bitsPerPixel);
    command->SetParamInt32(CRemoteDesktop::kParamTileSize, 0);
    return command;
}

// The mouse command as the partner reads it: mask, x, y, wheel, horizontal.
using Mouse = std::tuple<uint32_t, int32_t, int32_t, int32_t, uint32_t>;

// Builds a client session from the socket up to the view. Input goes in at the panel or the
// keyboard and comes out as commands on the partner's socket; screen updates go in at the remote
// desktop or the panel and come out in the recording view. Tests without a main-thread loop see
// posted work done at once; those that set a loop decide with RunPending when it happens.
class CRemoteDesktopPanelViewTest : public testing::Test {
protected:
    CRemoteDesktopPanelViewTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        // The link between processes is installed and the two sessions are paired before either
        // socket is created, so both sockets find their counterpart.
        rdshared::InterProcessSharedInstance.Set(sockets);
        sockets->Pair(kOwnSession, kPartnerSession);
        own = CPseudoSocket::GetOrCreate(kOwnSession);
        partner = CPseudoSocket::GetOrCreate(kPartnerSession);
        params->SessionID = kOwnSession;
        params->PartnerID = uint32_t(kPartner.GetHigh());
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        client = rdgui::CClient::Create(params);
        client->AttachSocket(own, false);
        // The partner introduces itself before the remote desktop is made for it; commands are
        // later expected to be addressed to the participant the client knows from then on.
        auto info = std::make_shared<BCommand>(rdgui::CClient::kTypeInfo, BCommand::ClassSession);
        info->SetParticipantId(kPartner);
        client->Received_Info(info);
        desktop = CRemoteDesktop::Create(3, kPartner, client);
        link = rdgui::ClientTabRemoteDesktopLink::Factory(desktop, false);
        // The panel is put into the link before any mediator exists, because the mediator takes
        // over the panel it finds there.
        link->SetPanel(CRemoteDesktopPanelView::Create({}, nullptr));
        // Registered before the mediator is created, which needs it to get its view. The raw
        // pointer names the view made last, so a second mediator in a test may redirect it.
        rdgui::IClientView::RegisterFactory([this](const NSRect&, bool) {
            auto made = std::make_shared<RecordingView>();
            view = made.get();
            return made;
        });
        mediator = ClientViewMediator::Create(client, link, false);
        panel = mediator->GetRemoteDesktopPanelView();
    }
    ~CRemoteDesktopPanelViewTest() override
    {
        // The mediator goes first, while the sockets and the shared instances it may still use are
        // in place.
        mediator.reset();
        // The registered factory captures this fixture, so it must be replaced before the fixture
        // is gone.
        rdgui::IClientView::RegisterFactory({});
        own->Close(false);
        partner->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Empties the partner's queue: a second call returns only what was sent in between. Tests also
    // call it just to discard commands they are not interested in.
    std::vector<std::shared_ptr<BCommand>> PartnerReceived()
    {
        std::vector<std::shared_ptr<BCommand>> received;
        for (std::shared_ptr<BCommand> command; partner->Receive(command, false) == CPseudoSocket::Received;)
            received.push_back(command);
        return received;
    }
    // Takes everything waiting and expects each command to be a mouse command, so other traffic
    // has to be drained beforehand. Coordinates and wheel travel as unsigned values and are cast
    // back, which is how a wheel step of -120 comes out negative.
    std::vector<Mouse> MouseReceived()
    {
        std::vector<Mouse> mice;
        for (const auto& c : PartnerReceived()) {
            EXPECT_EQ(c->GetType(), CRemoteDesktopPanel::kTypeMouse);
            mice.emplace_back(c->GetParamU32(0).value, int32_t(c->GetParamU32(1).value), int32_t(c->GetParamU32(2).value),
                              int32_t(c->GetParamU32(3).value), c->GetParamU8(4).value);
        }
        return mice;
    }
    // A screen whose back buffer is all 0xff bytes and whose front buffer is all zero.
    void Screen(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(desktop->Received_DisplayParams(*DisplayParams(width, height, bitsPerPixel)));
        const auto back = panel->GetBackBuffer();
        // With every bit set, a copied byte differs from the zeroed front buffer at any colour
        // depth.
        std::memset(back->GetData(), 0xff, back->GetByteSize());
        // The change of format may itself have caused redraws; they are dropped so that a test
        // sees only its own.
        view->rects.clear();
    }
    // The columns and rows of the front buffer that hold copied bytes; empty when none.
    CRect Copied() const
    {
        // Works back from bytes to columns. At 4 bits per pixel byte 3 covers columns 6 to 8. At
        // 32 bits the first three bytes of a pixel give an empty span and the fourth widens the
        // box: byte 27 gives 6 to 7. Only bytes that hold pixels are read, so padding at the end
        // of a row does not count.
        const auto front = panel->GetFrontBuffer();
        const uint32_t bits = front->GetBitsPerPixel();
        CRect box;
        for (uint32_t y = 0; y < front->GetHeight(); ++y)
            for (uint32_t b = 0; b < (front->GetWidth() * bits + 7) / 8; ++b)
                if (front->GetData()[y * front->GetStride() + b])
                    box.UnionRect(box, CRect(int32_t(b * 8 / bits), int32_t(y), int32_t((b + 1) * 8 / bits),
                                             int32_t(y + 1)));
        return box;
    }
    // A view point whose partner coordinates are (x, y) on an unscaled screen of that height.
    void Forward(int32_t x, int32_t y, uint32_t button, bool pressed, int16_t wheel = 0, bool horizontal = false)
    {
        // View points count y from the bottom and the partner from the top. On a screen 50 high, y
        // 20 goes in as 30 and reaches the partner as 20 again.
        panel->ForwardMouseEvent(x, desktop->GetRemoteBitmapSize().cy - y, button, pressed, wheel, horizontal);
    }

    // Time stands still unless a test advances it, so the intervals for moves and clicks can be
    // checked to the millisecond.
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::PseudoSocketPairLink> sockets = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<CPseudoSocket> own, partner;
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdgui::CClient> client;
    std::shared_ptr<CRemoteDesktop> desktop;
    std::shared_ptr<rdgui::ClientTabRemoteDesktopLink> link;
    // Lives only as long as the mediator that holds the view; after the mediator is released it
    // must not be used.
    RecordingView* view = nullptr;
    std::shared_ptr<ClientViewMediator> mediator;
    std::shared_ptr<CRemoteDesktopPanelView> panel;
};

TEST(CRemoteDesktopPanelBuffersTest, BuffersAreMadeZeroedAndReplacedWhole)
{
    const auto panel = CRemoteDesktopPanelView::Create({}, nullptr);
    EXPECT_FALSE(panel->GetFrontBuffer());
    EXPECT_FALSE(panel->GetBackBuffer());
    // Ten bytes are two whole entries of four bytes and a rest of two. The rest is dropped, which
    // gives the palette size of 8 expected below.
    const uint8_t palette[10] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8};
    panel->CreateBuffers(100, 50, 8, sizeof palette, palette);
    const auto front = panel->GetFrontBuffer(), back = panel->GetBackBuffer();
    ASSERT_TRUE(front && back);
    EXPECT_NE(front, back);
    EXPECT_EQ(front->GetDimensions(), rdshared::Dimensions(100, 50));
    EXPECT_EQ(back->GetBitsPerPixel(), 8u);
    EXPECT_EQ(panel->GetPalette().size(), 8u) << "whole entries only";
    for (uint32_t i = 0; i < back->GetByteSize(); ++i)
        ASSERT_EQ(back->GetData()[i] | front->GetData()[i], 0) << i;

    // The old bitmap is still held by the local pointer, so its address cannot be given to the new
    // one and the comparison below really proves a replacement.
    panel->CreateBuffers(64, 64, 32, 0, nullptr);
    EXPECT_NE(panel->GetBackBuffer(), back);
    EXPECT_EQ(panel->GetBackBuffer()->GetWidth(), 64u);
    EXPECT_TRUE(panel->GetPalette().empty());
    // A size the allocator cannot give leaves no bitmaps at all.
    panel->CreateBuffers(0, 64, 32, 0, nullptr);
    EXPECT_FALSE(panel->GetFrontBuffer());
    EXPECT_FALSE(panel->GetBackBuffer());
    panel->CopyToFrontBuffer(CRect(0, 0, 10, 10)); // nothing to copy between
    EXPECT_TRUE(panel->IsScalingSupported());
    EXPECT_EQ(panel->GetScaleFactor(), 1.0);
}

TEST(CRemoteDesktopPanelBuffersTest, OddWidthsBelowWholeBytesCopyTheirLastPartialByte)
{
    const auto panel = CRemoteDesktopPanelView::Create({}, nullptr);
    // Widths whose last byte is only partly used: 129 pixels at 4 bits and 43 at 12 bits are both
    // 516 bits, thus 65 bytes with the last half full; 7 pixels at 1 bit are one byte. A length
    // rounded down would leave out that byte.
    for (const auto& [width, bits] : {std::pair{129u, 4u}, {43u, 12u}, {7u, 1u}}) {
        SCOPED_TRACE(testing::Message() << width << " at " << bits);
        panel->CreateBuffers(width, 2, bits, 0, nullptr);
        const auto front = panel->GetFrontBuffer(), back = panel->GetBackBuffer();
        ASSERT_TRUE(front && back);
        std::memset(back->GetData(), 0xff, back->GetByteSize());
        panel->CopyToFrontBuffer(CRect(0, 0, int32_t(width), 2));
        const uint32_t last = (width * bits + 7) / 8 - 1;
        // Looks at the second row, found through the stride because rows may be padded. The byte
        // is expected to be copied whole, with its unused bits too.
        EXPECT_EQ(front->GetData()[front->GetStride() + last], 0xff);
    }
}

TEST_F(CRemoteDesktopPanelViewTest, TheMediatorTakesOverThePanelOfTheLink)
{
    EXPECT_EQ(link->GetPanel(), panel) << "the panel that the start-up factory made, with the buffers it may hold";
    EXPECT_EQ(panel->GetMediator(), mediator.get());
    EXPECT_EQ(view->mediator, mediator.get());
    EXPECT_EQ(panel->GetClient(), client) << "taken from its remote desktop";
    // The first panel already belongs to a mediator, so this one must get its own although it is
    // created from the same link. The checks on the view stand before this line because the view
    // pointer may change here.
    const auto second = ClientViewMediator::Create(client, link, false);
    EXPECT_NE(second->GetRemoteDesktopPanelView(), panel) << "a panel with a mediator is not shared";
}

TEST_F(CRemoteDesktopPanelViewTest, CopiesAreGrownByFourPixelsAndCutToTheFrontBuffer)
{
    struct Case {
        uint32_t bitsPerPixel;
        CRect rect;
        CRect copied;
    };
    // The rectangle 10,5 to 12,7 grows by 4 on each side to 6,1 to 16,11. In the last case 11 to
    // 13 grows to 7 to 17, and at two pixels per byte whole bytes widen that to 6 to 18.
    const Case cases[] = {
        {32, {10, 5, 12, 7}, {6, 1, 16, 11}},
        {32, {20, 10, 20, 10}, {16, 6, 24, 14}}, // empty: the area around it still
        {32, {0, 0, 3, 3}, {0, 0, 7, 7}},        // at the border: cut
        {32, {38, 18, 40, 20}, {34, 14, 40, 20}},
        {32, {100, 100, 110, 110}, {}}, // outside
        {16, {10, 5, 12, 7}, {6, 1, 16, 11}},
        {8, {10, 5, 12, 7}, {6, 1, 16, 11}},
        {4, {11, 5, 13, 7}, {6, 1, 18, 11}}, // odd edges: whole bytes
    };
    for (const Case& c : cases) {
        // A fresh screen for each case: the copied box is read from the entire front buffer, so
        // bytes left by the case before would widen it.
        Screen(40, 20, c.bitsPerPixel);
        panel->CopyToFrontBuffer(c.rect);
        EXPECT_EQ(Copied(), c.copied) << c.bitsPerPixel << " bpp, left " << c.rect.left;
    }
}

TEST_F(CRemoteDesktopPanelViewTest, EachFlushHandsItsRectanglesToTheViewOnceInViewCoordinates)
{
    Screen(40, 20, 32);
    // Without the flush flag the rectangle only joins the pending list. The next call carries the
    // flag and sends both out in one post, which is why one redraw is counted for two rectangles.
    panel->InvalidateRect(CRect(1, 2, 5, 6), false, false);
    panel->InvalidateRect(CRect(10, 10, 12, 12), true, false);
    // Turned to the view's upward y axis: on 20 rows, rows 2 to 6 become 14 to 18 and rows 10 to
    // 12 become 8 to 10. The order of the calls is kept.
    EXPECT_EQ(view->rects, (std::vector<CRect>{CRect(1, 14, 5, 18), CRect(10, 8, 12, 10)}));
    EXPECT_EQ(panel->GetRedrawsPosted(), 1u);

    view->rects.clear();
    panel->InvalidateRect(CRect(30, 10, 30, 10), true, false);
    EXPECT_TRUE(view->rects.empty()) << "an empty rectangle is not drawn";
    // The front buffer keeps the earlier copies, so the box spans all three: the first starts at
    // the cut corner 0,0, the second reaches down to row 16, and the empty one at 30,10 reaches
    // column 34.
    EXPECT_EQ(Copied(), CRect(0, 0, 34, 16)) << "but the area around it is copied";
    EXPECT_EQ(panel->GetRedrawsPosted(), 1u);

    // A partner's edges anywhere in 32 bits: cut to the screen, nothing drawn when none of it lies on it.
    view->rects.clear();
    // Edges close to the ends of the 32-bit range, where growing by 4 or flipping y would overflow
    // if it were done before cutting to the screen.
    panel->InvalidateRect(CRect(0, INT32_MIN + 1, 10, INT32_MIN + 5), false, false);
    panel->InvalidateRect(CRect(INT32_MIN, 15, INT32_MAX, INT32_MAX), true, false);
    // The first rectangle lies wholly above the screen and disappears. Of the second, rows 15 to
    // 20 remain over the full width, which are 0 to 5 in the view.
    EXPECT_EQ(view->rects, (std::vector<CRect>{CRect(0, 0, 40, 5)}));
    view->rects.clear();

    // A partner's burst stays within the bound of the list.
    for (int i = 0; i < 1000; ++i)
        panel->InvalidateRect(CRect(i % 40, 0, i % 40 + 1, 1), false, false);
    panel->InvalidateRect(CRect(0, 0, 1, 1), true, false);
    // How the pending rectangles are joined is left open; only the bound on their number and the
    // area they cover together are checked.
    EXPECT_LE(view->rects.size(), CRemoteDesktopPanelView::kMaxPendingRects);
    CRect all;
    for (const CRect& r : view->rects)
        all.UnionRect(all, r);
    // The burst touched columns 0 to 39 of the top row, and the top row is 19 to 20 in the view.
    EXPECT_EQ(all, CRect(0, 19, 40, 20)) << "joined, none lost";
}

TEST_F(CRemoteDesktopPanelViewTest, RectanglesOfADetachedMediatorAreNotDrawn)
{
    Screen(40, 20, 32);
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    // With a loop set, work posted from another thread waits for RunPending, which opens the gap
    // between queueing and drawing that this test needs.
    rdgui::CMainThreadCall::SetLoop(loop);
    // The decoding thread queues a batch; the mediator goes before the main thread takes it.
    std::thread([this] { panel->InvalidateRect(CRect(1, 1, 2, 2), true, false); }).join();
    EXPECT_EQ(panel->GetRedrawsPosted(), 1u);
    EXPECT_TRUE(view->rects.empty()) << "waits for the main thread";
    // The fixture holds the mediator, so this ends it while the batch is still queued; the view
    // goes with it and must not be touched from here on.
    mediator.reset();
    panel->InvalidateRect(CRect(3, 3, 4, 4), true, false);
    // The queued batch finds no mediator (a gone one would be a use after free here).
    loop->RunPending();
    // The loop is process-wide and has to be taken out again, or posts in later tests would wait
    // in a queue that nobody runs.
    rdgui::CMainThreadCall::SetLoop(nullptr);
    EXPECT_EQ(panel->GetMediator(), nullptr);
    EXPECT_EQ(panel->GetRedrawsPosted(), 1u) << "nothing queued without a mediator";
}

TEST_F(CRemoteDesktopPanelViewTest, ANewFormatReachesTheImageProcessorInWholeRows)
{
    // A row of 13 pixels at 8 bits is 13 bytes; filled up to whole 32-bit words it is 16 bytes,
    // hence the width of 16 that the processor reports.
    auto command = DisplayParams(13, 7, 8);
    const std::vector<uint8_t> palette{1, 2, 3, 0, 4, 5, 6, 0};
    auto bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(palette.size()));
    std::memcpy(bytes.data.get(), palette.data(), palette.size());
    command->SetParamBuffer(CRemoteDesktop::kParamPalette, bytes);
    ASSERT_TRUE(desktop->Received_DisplayParams(*command));
    auto* processor = mediator->GetImageBufferProcessor();
    EXPECT_EQ(processor->BitsPerPixel(), 8u);
    EXPECT_EQ(processor->Size().width, 16.0f);
    EXPECT_EQ(processor->Size().height, 7.0f);
    EXPECT_EQ(processor->PaletteData(), palette);
    EXPECT_EQ(mediator->BufferSize().width, 16.0f) << "the provider reports the processor's width";
    EXPECT_EQ(mediator->BitsPerPixel(), 8u);
    // Two widths live side by side: 16 describes the rows in memory and 13 the visible picture.
    // Mixing them up would show padding or skew the rows.
    EXPECT_EQ(mediator->GetBitmapResolution().width, 13.0f) << "the buffer-size signal: the buffer's own width";
    // The buffer pointer is read between TryLock and Unlock because the decoding thread shares the
    // bitmap.
    ASSERT_TRUE(mediator->TryLock());
    EXPECT_EQ(mediator->Buffer(), panel->GetFrontBuffer()->GetData());
    mediator->Unlock();

    // Row-aligned widths: rows of whole 32-bit words; depth 0 keeps the width.
    for (const auto& [width, bits, aligned] :
         {std::tuple{13u, 0u, 13u}, {13u, 32u, 13u}, {13u, 16u, 14u}, {13u, 8u, 16u}, {13u, 4u, 16u}, {9u, 1u, 32u}})
        EXPECT_EQ(rdgui::RowAlignedWidth(width, bits), aligned) << width << " at " << bits;
}

TEST_F(CRemoteDesktopPanelViewTest, TheMainThreadsTryLockDoesNotWaitForTheDecodingThread)
{
    Screen(8, 8, 32);
    // The two promises fix the order: the decoder first holds the mutex, then the main thread
    // tries, then the decoder lets go. A TryLock that waited would hang the test, as the decoder
    // is released only by the result of that try.
    std::promise<void> held;
    std::promise<bool> tried;
    std::thread decoder([&] {
        std::lock_guard lock(panel->GetMutex());
        held.set_value();
        tried.get_future().wait();
    });
    held.get_future().wait();
    const bool got = mediator->TryLock();
    // If the lock was obtained against expectation it is given back, so that the test fails on the
    // check instead of leaving the lock taken.
    if (got)
        mediator->Unlock();
    tried.set_value(got);
    // Once the decoder has been joined its lock is certainly released, so the next try has no
    // excuse to fail.
    decoder.join();
    EXPECT_FALSE(got);
    ASSERT_TRUE(mediator->TryLock()) << "free again";
    mediator->Unlock();
}

TEST_F(CRemoteDesktopPanelViewTest, AFloodOfDisplayParametersLeavesOnePostPerSlotAndTheLatestSize)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    // Sent from a second thread so that the updates are queued for the main thread; on the main
    // thread they would not have to wait.
    std::thread([this] {
        for (uint32_t i = 0; i < 1000; ++i)
            desktop->Received_DisplayParams(*DisplayParams(10 + i % 2, 5 + i % 3, 32));
    }).join();
    const std::size_t ran = loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    // A thousand commands may leave three queued calls at most: a newer value replaces the one
    // still waiting in its slot instead of adding a call.
    EXPECT_LE(ran, 3u);
    // The last round has i = 999: 999 % 2 is 1 and gives the width 11, 999 % 3 is 0 and gives the
    // height 5.
    EXPECT_EQ(mediator->GetBitmapResolution().width, 11.0f);
    EXPECT_EQ(mediator->GetBitmapResolution().height, 5.0f);
    EXPECT_EQ(mediator->GetRemoteOriginalResolution().width, 11.0f);
}

TEST_F(CRemoteDesktopPanelViewTest, NoticesReachTheirMessageSwitchAndUnknownKindsNone)
{
    std::vector<std::pair<std::string, bool>> shown;
    // Gives each switch its own name by value and the common list by reference, so one list shows
    // which switch was called, in what order and with which state.
    const auto record = [&shown](std::string name) { return [&shown, name](bool on) { shown.emplace_back(name, on); }; };
    mediator->SetCannotGrabScreenMessageCallback(record("cannot grab"));
    mediator->SetReconnectMessageCallback(record("reconnect"));
    mediator->SetSdkAppHiddenMessageCallback(record("hidden"));
    mediator->SetStoppedCastMessageCallback(record("stopped"));
    // Seven kinds go in, and only four calls may come out. Odd kinds are switched on and even ones
    // off; -1 % 2 is -1 in C++, so -1 counts as odd.
    for (int kind = -1; kind <= 5; ++kind)
        panel->ToggleMessage(kind, kind % 2 != 0);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{
                         {"cannot grab", true}, {"reconnect", false}, {"hidden", true}, {"stopped", false}}));
    EXPECT_TRUE(panel->IsMessageShown(CRemoteDesktopPanelView::kNoticeCannotCapture));
}

// The partner's cursor reaches the view with each command; it becomes the pointer over the view
// only in remote control, and before the first shape only the position goes.
TEST_F(CRemoteDesktopPanelViewTest, ThePartnersCursorIsThePointerOnlyInRemoteControl)
{
    // Builds a cursor command that always carries a position and holds the mask only on request,
    // as a partner would send when the pointer moved without changing its shape.
    const auto cursorCommand = [](bool shape, uint32_t x) {
        auto command = std::make_shared<BCommand>(CRemoteDesktop::kTypeCursor, BCommand::ClassSession);
        command->SetParamU32(rdgui::RemoteCursor::kParamPositionX, x);
        if (shape) {
            std::vector<uint8_t> header(48, 0), bits(8, 0);
            rdgui::CursorBitmapHeader::Write(header.data(), 4, 4, 1, 0);
            command->SetParam(rdgui::RemoteCursor::kParamMaskBits, bits.data(), int32_t(bits.size()));
            command->SetParam(rdgui::RemoteCursor::kParamMaskHeader, header.data(), int32_t(header.size()));
        }
        return command;
    };
    desktop->Received_Cursor(cursorCommand(false, 5));
    EXPECT_TRUE(view->cursors.empty());
    // The command says x 5, yet the view is expected to get the default point: a position counts
    // only once there is a shape.
    EXPECT_EQ(view->positions, (std::vector<CPoint>{CPoint()}));

    desktop->Received_Cursor(cursorCommand(true, 7));
    ASSERT_EQ(view->cursors.size(), 1u);
    // The mask was declared 4 high and the cursor is 2 high, because a one-bit cursor bitmap holds
    // two masks, one above the other.
    EXPECT_EQ(view->cursors[0].first->height, 2u);
    EXPECT_TRUE(view->cursors[0].second);
    EXPECT_EQ(view->positions.back(), CPoint(7, 0));

    // The client shares this parameter object, so the new mode already applies to the next cursor
    // command without setting the session up again.
    params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
    desktop->Received_Cursor(cursorCommand(false, 9));
    ASSERT_EQ(view->cursors.size(), 2u);
    // A command without a shape reuses the cursor object of the last shape; only the flag that
    // makes it the mouse pointer changes with the mode.
    EXPECT_EQ(view->cursors[1].first, view->cursors[0].first);
    EXPECT_FALSE(view->cursors[1].second);
    EXPECT_EQ(view->positions.back(), CPoint(9, 0));
}

TEST_F(CRemoteDesktopPanelViewTest, PressesReleasesAndWheelStepsGoOutAtOnce)
{
    Screen(100, 50, 32);
    Forward(10, 20, CRemoteDesktopPanel::kButtonMiddle, true);
    Forward(10, 20, CRemoteDesktopPanel::kButtonMiddle, true); // held already: nothing new
    Forward(11, 21, CRemoteDesktopPanel::kButtonLeft, true);
    Forward(11, 21, CRemoteDesktopPanel::kButtonMiddle, false);
    Forward(12, 22, 0, false, -120);        // the wheel with an unchanged mask
    Forward(12, 22, 0, false, 30, true);    // horizontal
    Forward(13, 23, CRemoteDesktopPanel::kButtonLeft, false);
    // The first value is the mask of the buttons still held after the event: middle is 16, adding
    // left gives 17, releasing middle leaves 1. The wheel steps repeat that 1, so the partner does
    // not take them for a release.
    EXPECT_EQ(MouseReceived(), (std::vector<Mouse>{{16, 10, 20, 0, 0},
                                                   {17, 11, 21, 0, 0},
                                                   {1, 11, 21, 0, 0},
                                                   {1, 12, 22, -120, 0},
                                                   {1, 12, 22, 30, 1},
                                                   {0, 13, 23, 0, 0}}));
    // Addressed to the partner, as every partner command of the session.
    const auto traffic = sockets->PartnerTraffic();
    // Guards the call to back() below, which must not be made on an empty list.
    ASSERT_FALSE(traffic.empty());
    const BCommand& sent = traffic.back().command;
    EXPECT_EQ(sent.GetParamU32(BCommand::ParamStreamSelector).value, BCommand::StreamSelectorPrivate);
    EXPECT_EQ(rdhelper::ParticipantIdentifier::FromBuffer(sent.GetParam(BCommand::ParamTargetParticipant)),
              client->GetPartnerParticipant());
    const auto state = panel->GetMouseState();
    EXPECT_EQ(state.pendingWheel, 0) << "the wheel is sent once";
    EXPECT_EQ(state.pendingHorizontal, 0);
}

TEST_F(CRemoteDesktopPanelViewTest, MovesAreCoalescedToOnePendingPositionPerInterval)
{
    Screen(100, 50, 32);
    // The press goes out at once and leaves the left button held, which is why the move sent later
    // carries the mask 1. It also starts the interval measured below.
    Forward(1, 1, CRemoteDesktopPanel::kButtonLeft, true);
    ASSERT_EQ(MouseReceived().size(), 1u);
    // Each move overwrites the one before. The last has i = 49, thus x 49 and y 2 * (49 % 20) =
    // 18, the only position the partner gets to see.
    for (int i = 0; i < 50; ++i)
        Forward(i, 2 * (i % 20), 0, false);
    EXPECT_TRUE(MouseReceived().empty()) << "plain moves wait for the client thread";
    panel->SendPendingMouseMove(100);
    EXPECT_TRUE(MouseReceived().empty()) << "within the interval";
    // Exactly 100 ms since the last sending are not enough; the interval must be exceeded, which
    // the single millisecond further down does.
    clock.Advance(100);
    panel->SendPendingMouseMove(100);
    EXPECT_TRUE(MouseReceived().empty()) << "not more than the interval yet";
    clock.Advance(1);
    panel->SendPendingMouseMove(100);
    EXPECT_EQ(MouseReceived(), (std::vector<Mouse>{{1, 49, 18, 0, 0}})) << "the latest position, with the held button";
    // Long past the interval, so the silence that follows can only mean that no position is
    // pending.
    clock.Advance(500);
    panel->SendPendingMouseMove(100);
    EXPECT_TRUE(MouseReceived().empty()) << "nothing moved since";

    // A new position with the interval long over: it would be sent now, so what holds it back is
    // the switch alone.
    Forward(5, 5, 0, false);
    panel->SetMoveSending(false);
    panel->SendPendingMouseMove(100);
    EXPECT_TRUE(MouseReceived().empty()) << "move sending off";
}

TEST_F(CRemoteDesktopPanelViewTest, ViewPointsBecomeThePartnersCoordinatesOfTheShownMonitor)
{
    // 400 x 200 sent of a 200 x 100 monitor at (1920, 0): two buffer pixels per partner point.
    auto command = DisplayParams(400, 200, 32);
    command->SetParamInt32(CRemoteDesktop::kParamOriginX, 1920);
    command->SetParamU32(CRemoteDesktop::kParamNativeWidth, 200);
    command->SetParamU32(CRemoteDesktop::kParamNativeHeight, 100);
    ASSERT_TRUE(desktop->Received_DisplayParams(*command));
    // The view point is 50 rows from the top. Two buffer pixels make one partner point, so 100,50
    // becomes 50,25, and the origin 1920 makes it 1970,25. The release at 101,51 gives 50.5 and
    // 25.5 and is cut to the same point.
    panel->ForwardMouseEvent(100, 200 - 50, CRemoteDesktopPanel::kButtonLeft, true, 0, false);
    panel->ForwardMouseEvent(101, 200 - 51, CRemoteDesktopPanel::kButtonLeft, false, 0, false);
    EXPECT_EQ(MouseReceived(), (std::vector<Mouse>{{1, 1970, 25, 0, 0}, {0, 1970, 25, 0, 0}})) << "truncated";
}

TEST_F(CRemoteDesktopPanelViewTest, TheWindowSelectionTakesOneLeftClick)
{
    Screen(100, 50, 32);
    client->SetSelectingSingleWindow(true);
    EXPECT_TRUE(mediator->IsSelectingSingleWindow());
    // During the selection other buttons are swallowed, not passed on as ordinary mouse input.
    Forward(5, 6, CRemoteDesktopPanel::kButtonRight, true);
    EXPECT_TRUE(PartnerReceived().empty()) << "only the left button selects";
    Forward(7, 8, CRemoteDesktopPanel::kButtonLeft, true);
    const auto sent = PartnerReceived();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->GetType(), CRemoteDesktopPanel::kTypeWindowSelectionClick);
    EXPECT_EQ(int32_t(sent[0]->GetParamU32(0).value), 7);
    EXPECT_EQ(int32_t(sent[0]->GetParamU32(1).value), 8);
    // One click ends the selection by itself, and the mediator hears of it through the property;
    // the view is told at least twice, for the start and for the end.
    EXPECT_FALSE(client->IsSelectingSingleWindow());
    EXPECT_FALSE(mediator->IsSelectingSingleWindow()) << "the mediator follows the property";
    EXPECT_GE(view->selectingChanges, 2);
}

TEST_F(CRemoteDesktopPanelViewTest, WithoutInputOnlySpacedLeftClicksPointAtThePartnersScreen)
{
    Screen(100, 50, 32);
    // A meeting participant has no input.
    params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
    // Run after the mode was changed so that the permissions follow from the meeting mode; the
    // assertion makes sure that input is really off before the clicks are tried.
    client->Init();
    ASSERT_FALSE(client->IsInputAllowed());
    // Throws away what the initialisation may have sent, so the next check concerns the click
    // alone.
    PartnerReceived();
    Forward(3, 4, CRemoteDesktopPanel::kButtonLeft, true);
    EXPECT_TRUE(PartnerReceived().empty()) << "not permitted";

    client->SetPointerClickAllowed(true);
    clock.Advance(101);
    Forward(3, 4, CRemoteDesktopPanel::kButtonLeft, true);
    Forward(3, 4, CRemoteDesktopPanel::kButtonLeft, false); // too soon
    clock.Advance(100);
    Forward(5, 6, CRemoteDesktopPanel::kButtonRight, true); // not the left button
    Forward(5, 6, CRemoteDesktopPanel::kButtonLeft, true);  // exactly 100 ms: too soon
    // Now 101 ms after the last click that was sent. That this one passes shows that refused
    // clicks do not start the interval anew; otherwise only 1 ms would have gone by.
    clock.Advance(1);
    Forward(5, 6, CRemoteDesktopPanel::kButtonLeft, true);
    std::vector<std::tuple<int, int32_t, int32_t>> clicks;
    for (const auto& c : PartnerReceived())
        clicks.emplace_back(c->GetType(), int32_t(c->GetParamU32(0).value), int32_t(c->GetParamU32(1).value));
    EXPECT_EQ(clicks, (std::vector<std::tuple<int, int32_t, int32_t>>{{CRemoteDesktopPanel::kTypeViewOnlyClick, 3, 4},
                                                                      {CRemoteDesktopPanel::kTypeViewOnlyClick, 5, 6}}));
}

TEST_F(CRemoteDesktopPanelViewTest, KeyCommandsOfThisViewsWindowReachThePartner)
{
    BCommand other(rdgui::CClient::kTypeKeyState, BCommand::ClassSession);
    other.SetParamU32(0, 65);
    panel->SendKeyCommand(other, 78);
    EXPECT_TRUE(PartnerReceived().empty()) << "another window's key";
    BCommand key(rdgui::CClient::kTypeKeyState, BCommand::ClassSession);
    key.SetParamU32(0, 66);
    panel->SendKeyCommand(key, mediator->GetWindowNumber());
    // Sends a key-state command of its own, with the reset flag set in place of a key, which is
    // the second command expected below.
    mediator->ResetKeyboard();
    const auto sent = PartnerReceived();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->GetParamU32(0).value, 66u);
    EXPECT_EQ(sent[1]->GetType(), rdgui::CClient::kTypeKeyState);
    EXPECT_EQ(sent[1]->GetParamU32(CRemoteDesktopPanelView::kParamKeyReset).value, 1u);
    EXPECT_TRUE(panel->IsKeyboardInputAllowed());
}

// A whiteboard model whose tool the test picks, and a manager that holds it for every session.
class PickedToolWhiteboard : public rdgui::IRDWidgetWhiteboard {
public:
    void OnScreenshotReceived(const std::shared_ptr<BCommand>&) override {}
    void OnWhiteboardCommand(const std::shared_ptr<BCommand>&) override {}
    void SetDrawLocally(bool) override {}
    // The tool of the model is otherwise set from inside the class; this opens it to the test.
    void Pick(rdgui::Whiteboard::Tool tool) { SetCurrentTool(tool); }
};

class OneWhiteboardManager : public rdgui::CWidgetManager {
public:
    explicit OneWhiteboardManager(WidgetPtr whiteboard) : m_whiteboard(std::move(whiteboard)) {}
    // Gives the same whiteboard whatever the session is, and null for other widget types, so code
    // that looks for another widget finds none.
    WidgetPtr FindWidget(uint32_t type, const SessionPtr&) override
    {
        return type == rdgui::IRDWidgetWhiteboard::kWidgetType ? m_whiteboard : nullptr;
    }
    WidgetPtr RequestClientWidget(uint32_t, const SessionPtr&, uint8_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr&, uint32_t) override { return {}; }
    void ActivateWidget(const WidgetPtr&, uint32_t) override {}

private:
    WidgetPtr m_whiteboard;
};

// What reached the whiteboard's generator: each command's kind, first and second point.
class RecordingRenderer : public rdgui::ICommandRenderer {
public:
    // Holding the commands as shared pointers keeps them alive after the generator is done with
    // them, so they can be examined later.
    void Render(const std::shared_ptr<const rdgui::IWhiteboardCommand>& command) override
    {
        commands.push_back(command);
    }
    void OnTextStarted() override {}
    std::vector<std::shared_ptr<const rdgui::IWhiteboardCommand>> commands;
};

// With a drawing tool the whiteboard has the left button: a press, a drag and a release over the
// view make one stroke in the partner's coordinates, and none of them reaches the partner as a
// mouse command; typed characters, Return and Backspace edit the text; with the cursor the mouse
// is the partner's again.
TEST_F(CRemoteDesktopPanelViewTest, TheWhiteboardsDrawingToolTakesTheLeftButtonAndTheTypedText)
{
    namespace Whiteboard = rdgui::Whiteboard;
    Screen(100, 50, 32);
    const auto whiteboard = std::make_shared<PickedToolWhiteboard>();
    // The manager is a process-wide instance. It is set back to null at the end of the test so
    // that later tests do not find this whiteboard.
    rdgui::CWidgetManager::SetInstance(std::make_shared<OneWhiteboardManager>(whiteboard));
    const auto renderer = std::make_shared<RecordingRenderer>();
    const auto generator = std::make_shared<rdgui::CRenderCommandGenerator>(renderer);
    client->SetSharedWhiteboard(generator);
    // The tool is set in two places: the generator needs it to draw, and the model's current tool
    // decides whether the left button belongs to the whiteboard. Both have to be changed together.
    generator->SetTool(Whiteboard::Pencil, whiteboard->GetToolProperties(Whiteboard::Pencil));
    whiteboard->Pick(Whiteboard::Pencil);
    Forward(10, 10, CRemoteDesktopPanel::kButtonLeft, true);
    EXPECT_TRUE(renderer->commands.empty()) << "drawing is not enabled yet";
    Forward(10, 10, CRemoteDesktopPanel::kButtonLeft, false);
    // Even while drawing is off the button stays with the whiteboard: the partner gets neither the
    // press nor the release.
    EXPECT_TRUE(MouseReceived().empty());

    generator->SetDrawingEnabled(true);
    Forward(10, 10, CRemoteDesktopPanel::kButtonLeft, true);
    // Another press while the button is held counts as a drag and continues the stroke begun at
    // 10,10.
    Forward(20, 15, CRemoteDesktopPanel::kButtonLeft, true);
    Forward(30, 20, CRemoteDesktopPanel::kButtonRight, true); // not the whiteboard's button
    Forward(30, 20, CRemoteDesktopPanel::kButtonLeft, false);
    EXPECT_TRUE(MouseReceived().empty());
    ASSERT_FALSE(renderer->commands.empty());
    for (const auto& command : renderer->commands)
        EXPECT_EQ(command->GetCommandType(), rdgui::IWhiteboardCommand::TypeLine);
    // From the press to the release, in the partner's coordinates.
    EXPECT_EQ(renderer->commands.front()->GetFirstPoint(), (rdgui::WhiteboardPoint{10, 10}));
    EXPECT_EQ(renderer->commands.back()->GetSecondPoint(), (rdgui::WhiteboardPoint{30, 20}));

    renderer->commands.clear();
    generator->SetTool(Whiteboard::Text, whiteboard->GetToolProperties(Whiteboard::Text));
    whiteboard->Pick(Whiteboard::Text);
    Forward(40, 30, CRemoteDesktopPanel::kButtonLeft, true);
    Forward(40, 30, CRemoteDesktopPanel::kButtonLeft, false);
    // Plays one key command of the view's window. A key without a character, like Backspace,
    // leaves out the Unicode parameter and is told only by its virtual key.
    const auto key = [&](std::optional<uint32_t> unit, uint32_t virtualKey, bool up) {
        BCommand command(rdgui::CClient::kTypeKeyState, BCommand::ClassSession);
        if (unit)
            command.SetParamU32(rdgui::KeySender::kParamUnicode, *unit);
        command.SetParamU32(rdgui::KeySender::kParamVirtualKey, virtualKey);
        command.SetParamU8(rdgui::KeySender::kParamKeyUp, up ? 1 : 0);
        panel->SendKeyCommand(command, mediator->GetWindowNumber());
    };
    key(u'H', 0, false);
    key(u'i', 0, false);
    key(u'x', 0, false);
    key(std::nullopt, 8, false); // Backspace pressed: nothing yet
    key(std::nullopt, 8, true);
    // Each text command carries the whole text so far, so the last one is enough: "Hix" less the
    // character that the release of Backspace removed is "Hi".
    const auto text = std::dynamic_pointer_cast<const rdgui::CDrawTextCommand>(renderer->commands.back());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetText(), L"Hi");
    PartnerReceived(); // the keys went to the partner as well

    whiteboard->Pick(Whiteboard::Cursor);
    generator->SetTool(Whiteboard::Cursor, whiteboard->GetToolProperties(Whiteboard::Cursor));
    renderer->commands.clear();
    Forward(50, 40, CRemoteDesktopPanel::kButtonLeft, true);
    EXPECT_TRUE(renderer->commands.empty());
    // Needs the drained queue from above, because MouseReceived would report the key commands as
    // wrong types.
    EXPECT_EQ(MouseReceived(), (std::vector<Mouse>{{1, 50, 40, 0, 0}}));
    rdgui::CWidgetManager::SetInstance(nullptr);
}

TEST_F(CRemoteDesktopPanelViewTest, TheViewsKeysGoOutThroughTheSessionsKeyboardAndThePartnersAreNotTyped)
{
    ASSERT_TRUE(desktop->GetKeyboard());
    // The mediator, the panel and the remote desktop must give out the same keyboard object; with
    // separate ones, held keys would be tracked in several places.
    const std::shared_ptr<rdgui::Keyboard> keyboard = mediator->GetKeyboard();
    ASSERT_EQ(keyboard, panel->GetKeyboard());
    ASSERT_EQ(keyboard, desktop->GetKeyboard()->GetKeyboard());
    // The X key of "a" (evdev 30 + 8) on this view's window.
    rdgui::XKeyInput a;
    a.xKeyCode = 38;
    a.keysym = 'a';
    a.text = u"a";
    a.windowNumber = mediator->GetWindowNumber();
    keyboard->processXKeyInput(a);
    // The release carries no text, as text belongs to the press; the same structure is used again
    // so that both name the same key and window.
    a.isPress = false;
    a.text.clear();
    keyboard->processXKeyInput(a);
    const auto sent = PartnerReceived();
    ASSERT_FALSE(sent.empty());
    for (const auto& command : sent)
        EXPECT_EQ(command->GetType(), rdgui::CClient::kTypeKeyState);
    // Another window's keys stay here.
    a.windowNumber = 78;
    a.isPress = true;
    a.text = u"a";
    keyboard->processXKeyInput(a);
    EXPECT_TRUE(PartnerReceived().empty());

    // This side grants no partner its keyboard: a key command of the partner is dropped.
    rdtest::LogCapture log;
    // A key command coming the other way, from the partner. It must leave exactly one line in the
    // log and must not be sent back as a key of this side.
    auto received = std::make_shared<BCommand>(CRemoteDesktop::kTypeKey, BCommand::ClassSession);
    received->SetParamU32(1, 'x');
    received->SetParticipantId(kPartner);
    desktop->ProcessCommand(received);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the sender has no control of this keyboard"), 1u);
    EXPECT_TRUE(PartnerReceived().empty());
}

// The first Command combination typed for a Windows partner while such combinations are off asks,
// through the content of the view's tab, whether they should be sent; the answer is kept.
TEST_F(CRemoteDesktopPanelViewTest, TheKeyboardsQuestionAboutCommandCombinationsIsAskedByTheViewsController)
{
    rdtest::ScopedDialogViews dialogs;
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    // The partner's platform has to be known before the key is typed, since the question depends
    // on it; so the info command is processed first.
    const auto partnerInfo = std::make_shared<rdshared::InfoCommandHandlerBase>(params);
    partnerInfo->SetSocket(own);
    client->SetPartnerInformation(partnerInfo);
    BCommand info(rdgui::CClient::kTypeInfo, BCommand::ClassSession);
    info.SetParamInt32(rdshared::InfoCommandHandlerBase::ParamPlatform, 1);
    partnerInfo->ProcessInfoCommand(info);
    // Not used by name below, but it must stay alive: the question is asked through this
    // controller.
    const auto controller = std::make_shared<rdgui::ClientViewController>(mediator, 1, false);
    const std::shared_ptr<rdgui::Keyboard> keyboard = mediator->GetKeyboard();
    ASSERT_TRUE(keyboard);

    // Super+c on this view: Super plays Command.
    rdgui::XKeyInput c;
    c.xKeyCode = 54;
    c.keysym = 'c';
    // X's mask for the fourth modifier, on which Super usually lies.
    c.state = 0x40;
    c.text = u"c";
    c.windowNumber = mediator->GetWindowNumber();
    keyboard->processXKeyInput(c);
    ASSERT_EQ(dialogs.views->boxes.size(), 1u);
    EXPECT_EQ(dialogs.views->boxes[0].message, L"IDS_FORWARD_KEYS");
    // The box only records its callback, so the test answers by calling it. The default button
    // means yes, and that answer is stored in the defaults.
    dialogs.views->boxes[0].result(rdshared::IMessageBox::DefaultButton, false);
    EXPECT_TRUE(rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(rdgui::Keyboard::kSendKeyCombinationsDefault));
    // The same key again: the stored answer is now found, so the number of boxes stays at one.
    keyboard->processXKeyInput(c);
    EXPECT_EQ(dialogs.views->boxes.size(), 1u) << "asked once";
    // The defaults outlive the test and would otherwise keep the resolver with this test's
    // settings.
    rdhelper::RDUserDefaults::resetRDUserDefaults();
}

// A key held as its tab goes to the back (Control of Control+Tab) has its key-up go to the next
// tab's view: the partner is told to let go of everything.
TEST_F(CRemoteDesktopPanelViewTest, AKeyHeldAsTheTabGoesToTheBackIsReleasedOnThePartner)
{
    const auto controller = std::make_shared<rdgui::ClientViewController>(mediator, 1, false);
    const std::shared_ptr<rdgui::Keyboard> keyboard = mediator->GetKeyboard();
    ASSERT_TRUE(keyboard);
    rdgui::XKeyInput control;
    // The left Control key, pressed and deliberately not released, as happens when the key-up goes
    // to another tab.
    control.xKeyCode = 37;
    control.keysym = 0xffe3;
    control.windowNumber = mediator->GetWindowNumber();
    keyboard->processXKeyInput(control);
    // Confirms the press and also takes it from the queue, so that the one command found after the
    // teardown must be the reset.
    ASSERT_EQ(PartnerReceived().size(), 1u);
    controller->TeardownViewController();
    const auto sent = PartnerReceived();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->GetType(), rdgui::CClient::kTypeKeyState);
    EXPECT_EQ(sent[0]->GetParamU32(CRemoteDesktopPanelView::kParamKeyReset).value, 1u);
}

TEST_F(CRemoteDesktopPanelViewTest, TheDecodingAndClientThreadsShareTheBuffersAndTheMouseWithTheMainThread)
{
    Screen(64, 32, 32);
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    std::atomic<bool> done{false};
    // The client thread: decodes into the back buffer, copies and flushes, sends pending moves.
    std::thread decoder([this, &done] {
        for (int i = 0; i < 300; ++i) {
            // Writes the first row only, 64 pixels of 4 bytes, which lies inside the rows being
            // copied by the next call.
            std::memset(panel->GetBackBuffer()->GetData(), i & 0xff, 64 * 4);
            // Two of three calls only add to the pending list and the third flushes it, so the
            // list is filled and emptied while the main thread is at work.
            panel->InvalidateRect(CRect(i % 60, 0, i % 60 + 4, 4), i % 3 == 0, false);
            // With an interval of 0 the one millisecond added per round is enough, so pending
            // moves keep going out from this thread while the main thread makes new ones.
            panel->SendPendingMouseMove(0);
            clock.Advance(1);
        }
        done = true;
    });
    // The main thread: draws under the provider's lock, moves and clicks.
    int i = 0;
    while (!done) {
        // A try that meets the decoding thread draws nothing this round.
        if (mediator->TryLock()) {
            // The volatile read keeps the compiler from dropping the access, so the front buffer
            // is really read while the lock is held.
            volatile uint8_t first = mediator->Buffer()[0];
            (void)first;
            mediator->Unlock();
        }
        // Round 0 presses the left button, round 7 releases it, round 14 presses again; the rounds
        // between are plain moves, so sending at once and sending later both occur.
        Forward(i % 60, i % 30, i % 7 == 0 ? CRemoteDesktopPanel::kButtonLeft : 0, i % 14 == 0);
        loop->RunPending();
        ++i;
    }
    decoder.join();
    // Takes the batches that were posted after the last round of the loop; done after the join, so
    // no more can follow.
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    EXPECT_FALSE(view->rects.empty());
}

// The mediator's own operations, on the same session.
using ClientViewMediatorTest = CRemoteDesktopPanelViewTest;

TEST_F(ClientViewMediatorTest, WheelStepsGoOutInThePartnersUnitsSaturated)
{
    Screen(100, 50, 32);
    EXPECT_TRUE(mediator->UsesPixelWheel()) << "a partner that told nothing";
    const auto partnerInfo = std::make_shared<rdshared::InfoCommandHandlerBase>(params);
    partnerInfo->SetSocket(own);
    client->SetPartnerInformation(partnerInfo);
    // Delivers platform and version as the partner's info command does; each call replaces what
    // the one before had told.
    const auto sendInfo = [&partnerInfo](int32_t platform, const std::wstring& version) {
        BCommand info(rdgui::CClient::kTypeInfo, BCommand::ClassSession);
        info.SetParamInt32(rdshared::InfoCommandHandlerBase::ParamPlatform, platform);
        info.SetParamString(rdshared::InfoCommandHandlerBase::ParamVersion, version);
        partnerInfo->ProcessInfoCommand(info);
    };
    // The order matters for the second half of the test: the last entry leaves a partner that
    // takes pixels, and the wheel steps below are expected in that unit.
    for (const auto& [platform, version, pixels] :
         {std::tuple{4096, L"15.0.41404", false}, {4096, L"15.0.100", false}, {4096, L"15.1.41405", true},
          {1, L"15.0.100", true}}) {
        sendInfo(platform, version);
        EXPECT_EQ(mediator->UsesPixelWheel(), pixels) << platform << " " << rdhelper::WStringToUtf8(version);
    }

    // A pixel partner: under a line's worth is one notch, a line is 10 pixels, horizontal is
    // negated, and a huge delta saturates instead of wrapping.
    const auto wheel = [this](float dy, float dx) {
        rdgui::MouseEvent event;
        event.type = rdgui::MouseEventType::ScrollWheel;
        // The view is 50 high, so y 40 from the bottom is row 10 for the partner.
        event.location = NSPoint{10, 40};
        event.scrollingDeltaY = dy;
        event.scrollingDeltaX = dx;
        mediator->ForwardMouseEventWrapper(rdgui::MouseEventWrapper(event, NSSize{100, 50}, false));
    };
    wheel(0.5f, 0);
    wheel(-0.5f, 0);
    wheel(1, 0);
    wheel(0, 2);
    wheel(1e6f, 0);
    // Half a line is below a line's worth and becomes a whole notch of 120 with its sign. One line
    // gives 10 pixels and two horizontal lines give -20. A million lines would be ten million
    // pixels, which the 16-bit wheel value cuts to 32767.
    EXPECT_EQ(MouseReceived(), (std::vector<Mouse>{{0, 10, 10, 120, 0},
                                                   {0, 10, 10, -120, 0},
                                                   {0, 10, 10, 10, 0},
                                                   {0, 10, 10, -20, 1},
                                                   {0, 10, 10, 32767, 0}}));
}

TEST_F(ClientViewMediatorTest, ResolutionsScaleAndRecordingFollowTheSession)
{
    EXPECT_EQ(mediator->GetScaleFactor(), 1.0f);
    // Without a screen from the partner there is no width to divide by, so the factor of 1 must
    // stay.
    mediator->UpdateScaleFactorWithSize(NSSize{50, 50});
    EXPECT_EQ(mediator->GetScaleFactor(), 1.0f) << "no unscaled width yet";

    auto command = DisplayParams(400, 200, 32);
    command->SetParamU32(CRemoteDesktop::kParamNativeWidth, 200);
    command->SetParamU32(CRemoteDesktop::kParamNativeHeight, 100);
    ASSERT_TRUE(desktop->Received_DisplayParams(*command));
    EXPECT_EQ(mediator->GetRemoteOriginalResolution().width, 200.0f);
    EXPECT_EQ(mediator->GetRemoteNativeResolution().height, 100.0f) << "no modes: the unscaled size";
    mediator->UpdateScaleFactorWithSize(NSSize{100, 50});
    // The shown width of 100 is divided by the unscaled width of 200, not by the 400 pixels that
    // were sent, which would give 0.25.
    EXPECT_EQ(mediator->GetScaleFactor(), 0.5f);
    mediator->UpdateScaleFactorWithSize(NSSize{0, 0});
    EXPECT_EQ(mediator->GetScaleFactor(), 0.5f) << "a zero scale is not stored";

    PartnerReceived();
    // The partner has listed no resolutions, so the request matches none and must not reach it.
    mediator->ChangeRemoteScreenResolution(NSSize{1024, 768});
    EXPECT_TRUE(PartnerReceived().empty()) << "no such mode";

    const uint32_t session = mediator->GetRemoteSessionId();
    EXPECT_EQ(session, kOwnSession);
    mediator->SessionRecorderStateChanged(session, 1);
    EXPECT_TRUE(mediator->IsRecording());
    // State 0 would end the recording if the session number were not compared.
    mediator->SessionRecorderStateChanged(session + 1, 0);
    EXPECT_TRUE(mediator->IsRecording()) << "another session's recorder";
    mediator->SessionRecorderStateChanged(session, 2);
    EXPECT_FALSE(mediator->IsRecording()) << "only 1 is recording";
}

TEST_F(ClientViewMediatorTest, AfterTheResetTheViewNoLongerReachesTheMediator)
{
    EXPECT_EQ(mediator->GetWindowNumber(), 77);
    // Cuts the way from the view back to the mediator, while the mediator still listens to the
    // link, as the unlink callback below shows.
    mediator->ResetMediator();
    EXPECT_EQ(view->mediator, nullptr);
    bool unlinked = false;
    mediator->SetWillUnlinkRemoteDesktopCallback([&unlinked] { unlinked = true; });
    link->DetachRemoteDesktop();
    EXPECT_TRUE(unlinked) << "the link tells the mediator before it drops the remote desktop";
    EXPECT_FALSE(mediator->GetRemoteDesktop());
    // With the remote desktop gone the getters still have to answer, here with 0 and an empty
    // list.
    EXPECT_EQ(mediator->GetSelectedMonitor(), 0) << "neutral without a remote desktop";
    EXPECT_TRUE(mediator->RemoteAvailableResolutions().empty());
}

// The session's thread unlinks while the main thread sets the callback (the view controller
// comes and goes): neither sees the other's half-written callback.
TEST_F(ClientViewMediatorTest, TheUnlinkCallbackMaySetWhileTheSessionUnlinks)
{
    // Declared before the thread starts and counted atomically, because the callback may run on
    // the session's thread.
    std::atomic<int> calls{0};
    std::thread session([&] { link->DetachRemoteDesktop(); });
    for (int i = 0; i < 2000; ++i)
        mediator->SetWillUnlinkRemoteDesktopCallback([&calls] { ++calls; });
    session.join();
    // Either 0 or 1 is right: the unlinking may come before the first callback is set, but it
    // calls at most one.
    EXPECT_LE(calls.load(), 1);
}

// The view controller lets its mediator go while the session's thread unlinks: the mediator, and
// the view with it, end on the main thread, not on the session's.
TEST_F(ClientViewMediatorTest, AMediatorLastHeldByTheUnlinkingSessionEndsOnTheMainThread)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    // Set before the thread starts, so that what the session leaves to the main thread waits here
    // until RunPending.
    rdgui::CMainThreadCall::SetLoop(loop);
    std::thread::id viewEndedOn;
    view->onDestroyed = [&viewEndedOn] { viewEndedOn = std::this_thread::get_id(); };
    const std::weak_ptr<ClientViewMediator> weak = mediator;
    // Drops the fixture's reference in the middle of the unlinking, so that the session's thread
    // is left with the last one.
    mediator->SetWillUnlinkRemoteDesktopCallback([this] { mediator.reset(); });
    std::thread session([this] { link->DetachRemoteDesktop(); });
    session.join();
    // The join comes first, so the session has finished for certain and the mediator is now kept
    // alive only by the call waiting in the loop.
    EXPECT_FALSE(weak.expired()) << "left to the main thread";
    loop->RunPending();
    EXPECT_TRUE(weak.expired());
    // The thread noted in the view's destructor must be the one that ran the loop, not the one
    // that unlinked.
    EXPECT_EQ(viewEndedOn, std::this_thread::get_id());
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
