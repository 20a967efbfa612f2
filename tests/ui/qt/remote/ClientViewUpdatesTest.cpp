// Scripted screen updates through the remote-desktop panel, its mediator and the Qt view: what the
// view shows is what the front buffer holds.
#include "ui/qt/remote/ClientView.h"

#include "core/BCommand.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/TestApplication.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/IClientView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>

#include <future>
#include <random>
#include <thread>

namespace rdgui {
namespace {

// Counts the paint events sent to the object it is installed on. Only the delivery is counted, not
// what the paint draws, so a paint that finds the buffer locked still adds one.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the view still paints; true would swallow the paint being
        // counted.
        return false;
    }
    int paints = 0;
};

// Builds the chain from client to Qt view without a network and plays the decoding side through
// the panel. Each part is made from the one before it, so the order in SetUp matters.
class ClientViewUpdatesTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdtest::EnsureApplication();
        loop = std::make_shared<QtMainThreadLoop>();
        CMainThreadCall::SetLoop(loop);
        ClientView::Register();
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        client = CClient::Create(params);
        // The Info command is handed straight to the client as if the partner had sent it, before
        // the desktop for the same participant is created.
        auto info = std::make_shared<rdhelper::BCommand>(CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
        info->SetParticipantId(partner);
        client->Received_Info(info);
        desktop = CRemoteDesktop::Create(3, partner, client);
        link = ClientTabRemoteDesktopLink::Factory(desktop, false);
        mediator = ClientViewMediator::Create(client, link, false);
        // The cast is unchecked. It relies on ClientView::Register() having run before the
        // mediator is created; the assertion below catches only a null widget.
        view = static_cast<ClientView*>(mediator->NativeWidget());
        ASSERT_NE(view, nullptr);
        panel = mediator->GetRemoteDesktopPanelView();
    }
    void TearDown() override
    {
        // The parts go in the reverse of the order they were made, and the view pointer is not
        // used after this. The factory and the main-thread loop are process-wide, so both are
        // cleared for the next test.
        mediator.reset();
        link.reset();
        desktop.reset();
        client.reset();
        IClientView::RegisterFactory(nullptr);
        CMainThreadCall::SetLoop(nullptr);
    }

    // On a decoding thread as the session's client thread does: a format, then random tiles of the
    // back buffer, each copied and the batch flushed at the end.
    void Decode(uint32_t width, uint32_t height, uint32_t depth, std::vector<uint8_t> palette = {})
    {
        // The thread is joined at once, which keeps the by-reference captures valid and ends the
        // decoding before this thread handles any posted event.
        std::thread([&] {
            panel->CreateBuffers(width, height, depth, uint32_t(palette.size()), palette.empty() ? nullptr : palette.data());
            const auto back = panel->GetBackBuffer();
            // The seed comes from the arguments, so a test sees the same picture in every run: 61
            // wide at 32 bits gives 32 * 7 + 61 = 285.
            std::mt19937 random(depth * 7 + width);
            // Whole strides are filled, not just the width, because the view can be wider than the
            // picture asked for: 64 against 61 at 8 bits.
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < back->GetStride(); ++x)
                    back->GetData()[size_t(y) * back->GetStride() + x] = uint8_t(random());
            // Neighbouring tiles share the same rounded edge, so odd sizes leave no gap. For 61 by
            // 37 the split is at x 30 and y 18, giving 61 by 18 above, then 30 by 19 and 31 by 19
            // below.
            const CRect tiles[] = {CRect(0, 0, int32_t(width), int32_t(height) / 2),
                                   CRect(0, int32_t(height) / 2, int32_t(width) / 2, int32_t(height)),
                                   CRect(int32_t(width) / 2, int32_t(height) / 2, int32_t(width), int32_t(height))};
            // The second argument is true for the last tile alone, so three tiles make one flushed
            // batch.
            for (size_t i = 0; i < std::size(tiles); ++i)
                panel->InvalidateRect(tiles[i], i + 1 == std::size(tiles), true);
        }).join();
        // The first round delivers what the decoding thread posted. Only then are the bounds read
        // and the widget given that size, and the second round handles the events of the resize.
        QCoreApplication::processEvents();
        const NSSize size = view->Bounds().size;
        view->resize(int(size.width), int(size.height));
        QCoreApplication::processEvents();
    }

    void ExpectGrabEqualsFrontBuffer(const std::vector<uint8_t>& palette)
    {
        const auto front = panel->GetFrontBuffer();
        ASSERT_TRUE(front);
        const QImage grabbed = view->grab().toImage();
        // The height alone is compared, since the width may be rounded up; the loops below stay
        // within the front buffer's own size.
        ASSERT_EQ(grabbed.height(), int(front->GetHeight()));
        int mismatches = 0;
        for (uint32_t y = 0; y < front->GetHeight(); ++y) {
            const uint8_t* row = front->GetData() + size_t(y) * front->GetStride();
            for (uint32_t x = 0; x < front->GetWidth(); ++x) {
                uint32_t expected;
                if (front->GetBitsPerPixel() == 32) {
                    // The pixel is copied out of the byte row rather than read through a cast
                    // pointer. The mask drops the top byte, which the grabbed image uses for
                    // alpha.
                    std::memcpy(&expected, row + x * 4, 4);
                    expected &= 0xFFFFFF;
                } else {
                    // A palette entry takes four bytes in the order blue, green, red, unused.
                    // Index 5 starts at byte 20, and bytes 0x10, 0x20, 0x30 there give 0x302010.
                    const uint8_t* entry = palette.data() + row[x] * 4;
                    expected = uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
                }
                // The count goes up only on a mismatch, and the first four are reported one by
                // one. Later ones are still counted for the total.
                if ((grabbed.pixel(int(x), int(y)) & 0xFFFFFF) != expected && ++mismatches < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": " << grabbed.pixel(int(x), int(y))
                                  << " != " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }

    const rdhelper::ParticipantIdentifier partner{1234, 5};
    std::shared_ptr<QtMainThreadLoop> loop;
    std::shared_ptr<CClient> client;
    std::shared_ptr<CRemoteDesktop> desktop;
    std::shared_ptr<ClientTabRemoteDesktopLink> link;
    std::shared_ptr<ClientViewMediator> mediator;
    std::shared_ptr<CRemoteDesktopPanelView> panel;
    ClientView* view = nullptr;
};

TEST_F(ClientViewUpdatesTest, GrabEqualsTheFrontBufferAt32Bits)
{
    Decode(61, 37, 32);
    EXPECT_EQ(view->Bounds().size.width, 61);
    ExpectGrabEqualsFrontBuffer({});
}

TEST_F(ClientViewUpdatesTest, GrabEqualsTheFrontBufferAt8Bits)
{
    // 256 entries of four bytes, so that any pixel byte is a valid index.
    std::vector<uint8_t> palette(1024);
    std::mt19937 random(11);
    for (uint8_t& byte : palette)
        byte = uint8_t(random());
    // 61 pixels: the view shows the 64 of whole 32-bit rows.
    Decode(61, 37, 8, palette);
    EXPECT_EQ(view->Bounds().size.width, 64);
    ExpectGrabEqualsFrontBuffer(palette);
}

TEST_F(ClientViewUpdatesTest, OneRedrawPerFlushedBatch)
{
    Decode(64, 32, 32);
    // The view is shown and its first paints are handled before the counter goes in, so those are
    // not counted.
    view->show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    view->installEventFilter(&counter);
    const uint64_t posted = panel->GetRedrawsPosted();
    std::thread([&] {
        // Four separate tiles at x 0, 16, 32 and 48; only the one at 48 flushes.
        for (int32_t x = 0; x < 64; x += 16)
            panel->InvalidateRect(CRect(x, 8, x + 8, 16), x == 48, true);
    }).join();
    // The posted batch, then the paint it asks for.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->GetRedrawsPosted(), posted + 1);
    EXPECT_EQ(counter.paints, 1);
    view->removeEventFilter(&counter);
}

TEST_F(ClientViewUpdatesTest, APaintThatMissesTheBufferIsAskedForAgain)
{
    Decode(64, 32, 32);
    view->show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    view->installEventFilter(&counter);
    // Two promises fix the order: held says the lock is taken, painted says the repaint is over.
    // Without the first, the repaint could run before the decoder has the buffer.
    std::promise<void> held, painted;
    std::thread decoder([&] {
        std::lock_guard lock(panel->GetMutex());
        held.set_value();
        painted.get_future().wait();
    });
    held.get_future().wait();
    view->repaint(); // draws nothing of the picture: the decoding thread holds the buffer
    painted.set_value();
    decoder.join();
    // repaint() paints before it returns, so the missed paint is counted already. The second one
    // may come only through the event loop.
    EXPECT_EQ(counter.paints, 1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 2);
    view->removeEventFilter(&counter);
    ExpectGrabEqualsFrontBuffer({});
}

} // namespace
} // namespace rdgui
