// The screen sender over a capture that says which rectangles it refreshed: only the tiles those
// touch are compared, only the changed ones go, changes made while a reply is awaited go in the
// next frame, and a capture that read everything or failed half-way makes a whole comparison.
// Both ends' frame lines carry the sum of the whole decoded screen.
#include "desktop/DesktopScreenSender.h"

#include "core/BCommand.h"
#include "gui/client/CRemoteDesktop.h"
#include "support/ClientRemoteDesktop.h"
#include "platform/ScreenCapture.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "desktop/DesktopTileEncoder.h"
#include "desktop/DesktopSessionHost.h"
#include "session/TQualitySettingsStruct.h"
#include "screen/FrameChecksum.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PixelBitmaps.h"
#include "support/ScreenPicture.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <thread>
#include <vector>

namespace desktopscreensendertest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CScreenUpdateDecompressor;
using rdshared::DesktopScreenSender;
using rdshared::ScreenRefresh;

constexpr int32_t kTile = DesktopScreenSender::kTileSize;
// Four tiles by three, the last column 40 pixels wide.
constexpr uint32_t kWidth = 3 * 64 + 40, kHeight = 3 * 64;
constexpr int32_t kColumns = 4;

void Fill(CBitmapBuffer& bitmap, const CRect& rect, uint32_t pixel)
{
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            std::memcpy(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, &pixel, 4);
}

void CopyRect(const CBitmapBuffer& from, CBitmapBuffer& to, const CRect& rect)
{
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const size_t offset = size_t(y) * from.GetStride() + size_t(rect.left) * 4;
        std::memcpy(to.GetData() + offset, from.GetData() + offset, size_t(rect.Width()) * 4);
    }
}

// A screen that, as the X screen does, writes only the rectangles drawn since the capture before
// into the sender's bitmap and says so; the whole screen the first time or when told.
struct DamagedScreen {
    DamagedScreen() { Fill(truth, CRect(0, 0, kWidth, kHeight), 0xFF336699u); }

    void Draw(const CRect& rect, uint32_t pixel)
    {
        Fill(truth, rect, pixel);
        pending.push_back(rect);
    }
    DesktopScreenSender::Capture Capture()
    {
        return [this](CBitmapBuffer& screen, ScreenRefresh& refreshed) {
            ++captures;
            if (whole) {
                whole = false;
                pending.clear();
                CopyRect(truth, screen, CRect(0, 0, kWidth, kHeight));
                return true;
            }
            std::vector<CRect> taken;
            taken.swap(pending);
            for (size_t i = 0; i < taken.size(); ++i) {
                // A read that fails after the first rectangle; what was taken is lost here.
                if (failAfterFirst && i == 1) {
                    failAfterFirst = false;
                    return false;
                }
                CopyRect(truth, screen, taken[i]);
            }
            refreshed.whole = false;
            refreshed.rectangles = taken;
            return true;
        };
    }

    CBitmapBuffer truth{kWidth, kHeight, 32};
    std::vector<CRect> pending;
    bool whole = true;
    bool failAfterFirst = false;
    int captures = 0;
};

std::string FrameLine(uint32_t frame, const CBitmapBuffer& bitmap)
{
    return (boost::format("Decoded frame %1%: %2%x%3% crc32=%4$08x") % frame % bitmap.GetWidth() %
            bitmap.GetHeight() % rdshared::FrameCrc32(bitmap))
        .str();
}

class DesktopScreenSenderDamage : public testing::Test {
protected:
    DesktopScreenSenderDamage()
    {
        EXPECT_TRUE(desktop->Received_DisplayParams(sender->MakeDisplayParams()));
    }

    // The next frame's tiles, decoded on the controlling side and answered; the screen, both
    // decodes and both frame lines must agree with what was drawn.
    std::vector<unsigned short> Frame()
    {
        const std::vector<BCommand> update = sender->NextUpdate();
        if (update.empty())
            return {};
        for (const BCommand& command : update)
            desktop->ProcessCommand(std::make_shared<BCommand>(command));
        const CBitmapBuffer& decoded = *screenOfPartner.Bitmap();
        for (uint32_t y = 0; y < kHeight; ++y)
            EXPECT_EQ(std::memcmp(decoded.GetData() + size_t(y) * decoded.GetStride(),
                                  screen.truth.GetData() + size_t(y) * screen.truth.GetStride(), kWidth * 4),
                      0)
                << "row " << y;
        EXPECT_EQ(rdshared::FrameCrc32(sender->GetOwnDecode()), rdshared::FrameCrc32(decoded));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), FrameLine(sender->GetFrameNumber(), decoded)), 2)
            << log.Text();
        BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, sender->GetFrameNumber());
        EXPECT_TRUE(sender->TakeReply(reply));
        return sender->GetLastTiles();
    }

    static CRect Tile(int32_t column, int32_t row)
    {
        return CRect(column * kTile, row * kTile, std::min<int32_t>((column + 1) * kTile, kWidth), (row + 1) * kTile);
    }

    rdtest::LogCapture log;
    DamagedScreen screen;
    std::unique_ptr<DesktopScreenSender> sender = DesktopScreenSender::Create(kWidth, kHeight, 1, screen.Capture());
    rdtest::ClientRemoteDesktop screenOfPartner{nullptr, {1, 1}};
    std::shared_ptr<rdgui::CRemoteDesktop> desktop = screenOfPartner.desktop;
};

TEST_F(DesktopScreenSenderDamage, OnlyTheChangedTilesOfTheRefreshedRectanglesGo)
{
    EXPECT_EQ(Frame().size(), 12u);
    // Nothing refreshed: no frame.
    EXPECT_TRUE(Frame().empty());

    // A rectangle over four tiles that changes only two of them, beside a tile reported but drawn
    // in its own colour again; the pixels change in the last, narrow column too.
    screen.Draw(CRect(60, 70, 70, 80), 0xFF00FF00u);
    screen.Draw(CRect(60, 70, 70, 80), 0xFF336699u);
    screen.Draw(CRect(100, 100, 140, 140), 0xFFFF0000u);
    screen.Draw(Tile(3, 2), 0xFF336699u);
    screen.Draw(CRect(200, 10, 232, 20), 0xFF0000FFu);
    EXPECT_EQ(Frame(), (std::vector<unsigned short>{3, 5, 6, 9, 10}));

    // Reported, but every pixel as before.
    screen.pending.push_back(Tile(0, 0));
    EXPECT_TRUE(Frame().empty());

    // The source read everything: a change it did not report is found.
    Fill(screen.truth, CRect(10, 150, 20, 160), 0xFF111111u);
    screen.whole = true;
    EXPECT_EQ(Frame(), (std::vector<unsigned short>{2 * kColumns}));
}

TEST_F(DesktopScreenSenderDamage, ChangesWhileAReplyIsAwaitedGoInTheNextFrame)
{
    ASSERT_FALSE(sender->NextUpdate().empty());
    const int captures = screen.captures;
    screen.Draw(Tile(1, 1), 0xFF00FF00u);
    // The frame before is not answered: the screen is not read, so nothing drawn is taken yet.
    EXPECT_TRUE(sender->NextUpdate().empty());
    EXPECT_EQ(screen.captures, captures);
    BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
    reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, 1);
    ASSERT_TRUE(sender->TakeReply(reply));
    EXPECT_FALSE(sender->NextUpdate().empty());
    EXPECT_EQ(sender->GetLastTiles(), std::vector<unsigned short>{5});
}

// Sent as it is coded, a frame is checked, logged and kept for the next comparison only once it
// is completed: by the caller, or else before the next frame is compared.
TEST_F(DesktopScreenSenderDamage, AFrameSentAsItIsCodedIsCheckedAndKeptOnceCompleted)
{
    std::vector<BCommand> sent;
    const auto keep = [&sent](BCommand& command) {
        sent.push_back(command);
        return true;
    };
    const auto decode = [&] {
        for (const BCommand& command : sent)
            desktop->ProcessCommand(std::make_shared<BCommand>(command));
        sent.clear();
    };
    const auto answer = [&] {
        BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, sender->GetFrameNumber());
        ASSERT_TRUE(sender->TakeReply(reply));
    };
    ASSERT_TRUE(sender->SendNextUpdate(keep));
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent.back().GetParamU32(CScreenUpdateDecompressor::kParamAcknowledge).value, 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DesktopScreenSender: frame 1 sent"), 0);
    decode();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Decoded frame 1: "), 1);

    answer();
    screen.Draw(Tile(1, 1), 0xFF00FF00u);
    ASSERT_TRUE(sender->SendNextUpdate(keep));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DesktopScreenSender: frame 1 sent"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Decoded frame 1: "), 2);
    EXPECT_EQ(sender->GetLastTiles(), std::vector<unsigned short>{5});
    decode();
    sender->CompleteFrame();
    sender->CompleteFrame();
    const CBitmapBuffer& decoded = *screenOfPartner.Bitmap();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), FrameLine(2, decoded)), 2) << log.Text();
    EXPECT_EQ(rdshared::FrameCrc32(sender->GetOwnDecode()), rdshared::FrameCrc32(screen.truth));

    // A sink that fails ends the frame at once.
    answer();
    screen.Draw(Tile(0, 0), 0xFF0000FFu);
    screen.Draw(Tile(3, 1), 0xFF0000FFu);
    int calls = 0;
    EXPECT_FALSE(sender->SendNextUpdate([&calls](BCommand&) { return ++calls > 1; }));
    EXPECT_EQ(calls, 1);
}

BCommand Info(int32_t mode, uint32_t bitsPerPixel, uint32_t quality)
{
    rdshared::TQualitySettingsStruct settings;
    settings.QualityMode = mode;
    settings.BppSelected = bitsPerPixel;
    settings.TrueColorQuality = quality;
    BCommand info(7, BCommand::ClassSession);
    settings.WriteToInfo(info);
    return info;
}

TEST_F(DesktopScreenSenderDamage, ThePartnersInfoQualityIsTakenAndOnlyChangedTilesGoOn)
{
    EXPECT_EQ(Frame().size(), 12u);
    ASSERT_TRUE(sender->TakeInfo(Info(3, 16, 40)));
    EXPECT_NE(log.Text().find("DesktopScreenSender: quality mode 3, quality 40 (16 bits per pixel asked, 32 sent)"),
              std::string::npos)
        << log.Text();
    // Display parameters made from now on announce the quality in force, as the partner reads it.
    rdshared::TQualitySettingsStruct announced;
    announced.ReadFromDisplayParams(sender->MakeDisplayParams());
    EXPECT_EQ(announced.BppSelected, 32u);
    EXPECT_EQ(announced.TrueColorQuality, 40u);
    // The display parameters sent stay; a change still goes alone and both ends agree.
    EXPECT_TRUE(Frame().empty());
    screen.Draw(Tile(1, 1), 0xFF00FF00u);
    EXPECT_EQ(Frame(), std::vector<unsigned short>{5});

    // The same quality again, or an Info without quality fields or of another class: no change.
    EXPECT_FALSE(sender->TakeInfo(Info(3, 16, 40)));
    EXPECT_FALSE(sender->TakeInfo(BCommand(7, BCommand::ClassSession)));
    EXPECT_FALSE(sender->TakeInfo(BCommand(7, BCommand::ClassMeeting)));
    EXPECT_FALSE(sender->TakeInfo(BCommand(1, BCommand::ClassSession)));

    // A quality outside 1 … 100 keeps what was there; the depth alone changes nothing.
    struct Case {
        int32_t mode;
        uint32_t bitsPerPixel, quality;
        bool changed;
        uint32_t expectedQuality;
    };
    for (const Case& c : {Case{3, 8, 40, false, 40}, Case{3, 16, 0, false, 40}, Case{3, 16, 101, false, 40},
                          Case{1, 32, 95, true, 95}, Case{2, 8, 95, true, 95}, Case{2, 8, 10, true, 10}}) {
        EXPECT_EQ(sender->TakeInfo(Info(c.mode, c.bitsPerPixel, c.quality)), c.changed) << c.quality;
        EXPECT_EQ(sender->GetQuality().QualityMode, c.mode);
        EXPECT_EQ(sender->GetQuality().BppSelected, 32u);
        EXPECT_EQ(sender->GetQuality().TrueColorQuality, c.expectedQuality);
    }
}

TEST_F(DesktopScreenSenderDamage, TheInfoQualityIsTheJpegQualityOfTheBusyTiles)
{
    // Noise, different each time: every tile changes and goes as JPEG.
    uint32_t seed = 12345;
    const auto noise = [&] {
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                Fill(screen.truth, CRect(int32_t(x), int32_t(y), int32_t(x) + 1, int32_t(y) + 1),
                     0xFF000000u | (seed >> 8));
            }
        screen.whole = true;
    };
    const auto bytes = [](const std::vector<BCommand>& commands) {
        uint64_t total = 0;
        for (const BCommand& command : commands)
            total += command.GetSerializedSize();
        return total;
    };
    const auto frameBytes = [&] {
        std::vector<BCommand> update = sender->NextUpdate();
        BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, sender->GetFrameNumber());
        EXPECT_TRUE(sender->TakeReply(reply));
        return bytes(update);
    };
    noise();
    ASSERT_TRUE(sender->TakeInfo(Info(3, 32, 10)));
    const uint64_t low = frameBytes();
    noise();
    ASSERT_TRUE(sender->TakeInfo(Info(1, 32, 95)));
    const uint64_t high = frameBytes();
    EXPECT_GT(low, 0u);
    EXPECT_GT(high, 2 * low);
}

TEST_F(DesktopScreenSenderDamage, ACaptureThatFailedHalfWayMakesTheNextComparisonWhole)
{
    EXPECT_EQ(Frame().size(), 12u);
    screen.Draw(Tile(1, 0), 0xFFAA0000u);
    screen.Draw(Tile(2, 2), 0xFF00AA00u);
    screen.failAfterFirst = true;
    // The first rectangle is in the bitmap now, the rest lost by the source.
    EXPECT_TRUE(sender->NextUpdate().empty());
    screen.Draw(Tile(0, 2), 0xFF0000AAu);
    Fill(screen.truth, Tile(2, 2), 0xFF336699u);
    EXPECT_EQ(Frame(), (std::vector<unsigned short>{1, 8}));
}

// A tile whose JPEG image fails is not taken as sent: the next frame sends it again, and the
// partner's picture ends up as the screen, its other tiles exact and the JPEG tile within the
// coder's bound and as the sender decodes it itself.
TEST_F(DesktopScreenSenderDamage, ATileWhoseJpegFailedGoesAgainWithTheNextFrame)
{
    // A smooth picture of many colours in tile (1, 1) goes as JPEG.
    const CRect busy = Tile(1, 1);
    for (int32_t y = busy.top; y < busy.bottom; ++y)
        for (int32_t x = busy.left; x < busy.right; ++x)
            Fill(screen.truth, CRect(x, y, x + 1, y + 1),
                 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 3) << 8 | uint32_t((x + y) & 0xFF));
    std::atomic<int> failures{1};
    sender->GetTileEncoder().SetJpegFault([&failures](unsigned short tile) {
        return tile == kColumns + 1 && failures.fetch_sub(1) > 0;
    });
    const auto frame = [&] {
        const std::vector<BCommand> update = sender->NextUpdate();
        for (const BCommand& command : update)
            desktop->ProcessCommand(std::make_shared<BCommand>(command));
        BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, sender->GetFrameNumber());
        sender->TakeReply(reply);
        return update;
    };
    const std::vector<BCommand> first = frame();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size(), 12u) << "every tile but the failed one, and the acknowledgement request";
    EXPECT_EQ(failures.load(), 0);

    // Nothing changed on the screen, but the failed tile is owed.
    ASSERT_FALSE(frame().empty());
    EXPECT_EQ(sender->GetLastTiles(), std::vector<unsigned short>{kColumns + 1});
    const CBitmapBuffer& decoded = *screenOfPartner.Bitmap();
    for (int32_t y = 0; y < int32_t(kHeight); ++y)
        for (int32_t x = 0; x < int32_t(kWidth); ++x)
            if (x < busy.left || x >= busy.right || y < busy.top || y >= busy.bottom)
                ASSERT_EQ(rdtest::Pixel32(decoded, x, y), rdtest::Pixel32(screen.truth, x, y)) << x << "," << y;
    EXPECT_GE(rdtest::RectPsnr32(decoded, screen.truth, busy), rdtest::ScreenPicture::kMinJpegPsnr);
    EXPECT_EQ(rdshared::FrameCrc32(sender->GetOwnDecode()), rdshared::FrameCrc32(decoded));
    EXPECT_TRUE(frame().empty()) << "sent once it went out";
}

// The X screen source over a capture whose reads can be made to fail.
class FailingCapture : public rdplatform::ScreenCapture {
public:
    FailingCapture() { Fill(truth, CRect(0, 0, kWidth, kHeight), 0xFF336699u); }

    void Draw(const CRect& rect, uint32_t pixel)
    {
        Fill(truth, rect, pixel);
        damage.push_back({rect.left, rect.top, uint32_t(rect.Width()), uint32_t(rect.Height())});
    }

    uint32_t Width() override { return width; }
    uint32_t Height() override { return kHeight; }
    bool UsesSharedMemory() const override { return false; }
    bool HasDamage() const override { return true; }
    int EventDescriptor() const override { return -1; }
    // Says events are queued, so that a wait that gets this far returns at once.
    bool EventsQueued() override
    {
        ++waits;
        return true;
    }
    bool Capture(const rdplatform::CaptureRect& rect, uint8_t* pixels, std::size_t stride) override
    {
        if (failedReads > 0) {
            --failedReads;
            return false;
        }
        for (uint32_t y = 0; y < rect.height; ++y)
            std::memcpy(pixels + y * stride,
                        truth.GetData() + size_t(rect.y + int32_t(y)) * truth.GetStride() + size_t(rect.x) * 4,
                        size_t(rect.width) * 4);
        return true;
    }
    std::vector<rdplatform::CaptureRect> TakeDamage() override { return std::exchange(damage, {}); }

    CBitmapBuffer truth{kWidth, kHeight, 32};
    std::vector<rdplatform::CaptureRect> damage;
    int failedReads = 0;
    uint32_t width = kWidth;
    int waits = 0;
};

// Photo-like pixels, many colours, so that the tile goes as JPEG; `seed` makes another picture.
void PaintPhoto(CBitmapBuffer& bitmap, const CRect& rect, uint32_t seed)
{
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t pixel = 0xFF000000u | (uint32_t(x * 3 + y) & 0xFF) << 16 | (uint32_t(y * 5) & 0xFF) << 8 |
                                   ((seed >> 16) & 0x3F);
            std::memcpy(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, &pixel, 4);
        }
}

// Several sessions' senders over one shared picture: each JPEG image is coded once for all of
// them at one quality (again for a sender at another), each partner decodes the screen as its
// sender's own decode has it, summed alike by both ends, whichever sender completes its frame
// first; the lossless tiles stay exact.
TEST(DesktopScreenSenderSharedPicture, SendersOverOnePictureCodeEachJpegTileOnceAndDecodeAlike)
{
    rdtest::LogCapture log;
    const auto picture = std::make_shared<CBitmapBuffer>(kWidth, kHeight, 32);
    Fill(*picture, CRect(0, 0, kWidth, kHeight), 0xFF336699u);
    PaintPhoto(*picture, CRect(0, 0, 64, 64), 1);
    PaintPhoto(*picture, CRect(128, 64, 192, 128), 2);
    struct Session {
        std::unique_ptr<DesktopScreenSender> sender;
        std::unique_ptr<rdtest::ClientRemoteDesktop> partner;
    };
    Session sessions[3];
    for (Session& session : sessions) {
        session.sender = DesktopScreenSender::CreateShared(kWidth, kHeight, 5, [picture](ScreenRefresh& refreshed) {
            refreshed.whole = true;
            return picture;
        });
        ASSERT_TRUE(session.sender);
        session.partner = std::make_unique<rdtest::ClientRemoteDesktop>(nullptr, rdhelper::ParticipantIdentifier{1, 1});
        ASSERT_TRUE(session.partner->desktop->Received_DisplayParams(session.sender->MakeDisplayParams()));
    }
    rdshared::TQualitySettingsStruct other = sessions[2].sender->GetQuality();
    other.TrueColorQuality = 40;
    ASSERT_TRUE(sessions[2].sender->ApplyQuality(other));

    // Each session's frame, sent in the order given and completed in the opposite one.
    const auto frames = [&](std::vector<int> order) {
        std::vector<std::vector<BCommand>> updates(std::size(sessions));
        for (const int i : order)
            EXPECT_TRUE(sessions[i].sender->SendNextUpdate([&updates, i](BCommand& command) {
                updates[size_t(i)].push_back(command);
                return true;
            }));
        for (auto i = order.rbegin(); i != order.rend(); ++i) {
            Session& session = sessions[*i];
            session.sender->CompleteFrame();
            for (const BCommand& command : updates[size_t(*i)])
                session.partner->desktop->ProcessCommand(std::make_shared<BCommand>(command));
            BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
            reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, session.sender->GetFrameNumber());
            EXPECT_TRUE(updates[size_t(*i)].empty() || session.sender->TakeReply(reply));
        }
    };
    const auto checkDecodes = [&](uint32_t frame) {
        for (size_t i = 0; i < std::size(sessions); ++i) {
            Session& session = sessions[i];
            const CBitmapBuffer& decoded = *session.partner->Bitmap();
            EXPECT_EQ(rdshared::FrameCrc32(session.sender->GetOwnDecode()), rdshared::FrameCrc32(decoded));
            // Both ends of each session; the first two show the same picture.
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), FrameLine(frame, decoded)), i < 2 ? 4 : 2) << log.Text();
            for (uint32_t y = 64; y < kHeight; ++y)
                for (uint32_t x = 0; x < 128; ++x) {
                    uint32_t a, b;
                    std::memcpy(&a, picture->GetData() + size_t(y) * picture->GetStride() + size_t(x) * 4, 4);
                    std::memcpy(&b, decoded.GetData() + size_t(y) * decoded.GetStride() + size_t(x) * 4, 4);
                    ASSERT_EQ(a & 0xFFFFFFu, b & 0xFFFFFFu) << x << "," << y;
                }
        }
        // The two at one quality show the same JPEG pixels.
        EXPECT_EQ(rdshared::FrameCrc32(*sessions[0].partner->Bitmap()),
                  rdshared::FrameCrc32(*sessions[1].partner->Bitmap()));
    };

    const uint64_t before = rdshared::DesktopTileEncoder::GetTileImagesCoded();
    frames({0, 1, 2});
    EXPECT_EQ(sessions[1].sender->GetLastTiles().size(), size_t(kColumns * 3));
    // Two JPEG tiles at the shared quality, two at the other one.
    EXPECT_EQ(rdshared::DesktopTileEncoder::GetTileImagesCoded() - before, 4u);
    checkDecodes(1);

    PaintPhoto(*picture, CRect(0, 0, 64, 64), 3);
    Fill(*picture, CRect(64, 128, 128, 192), 0xFF00FF00u);
    frames({1, 0, 2});
    EXPECT_EQ(sessions[0].sender->GetLastTiles(), (std::vector<unsigned short>{0, 9}));
    EXPECT_EQ(rdshared::DesktopTileEncoder::GetTileImagesCoded() - before, 6u);
    checkDecodes(2);
}

// The desktop process's X screen source over a capture whose reads can be made to fail.
struct XScreenOverFailingCapture {
    // The first capture reads the whole screen.
    bool FirstCapture() { return source->Capture(screen, refreshed) && refreshed.whole; }

    // Members in this order: the capture is named before the source takes it.
    std::unique_ptr<FailingCapture> owned = std::make_unique<FailingCapture>();
    FailingCapture& capture = *owned;
    std::unique_ptr<rdshared::IScreenSource> source = rdshared::DesktopSessionHost::ScreenOf(std::move(owned));
    CBitmapBuffer screen{kWidth, kHeight, 32};
    ScreenRefresh refreshed;
};

// A failed read of the changed rectangles, and then a failed read of the whole screen, leave the
// next capture to read the whole screen: the changes they missed are in no damage report any more.
TEST(DesktopScreenSenderXScreen, AFailedWholeReadIsReadWholeAgain)
{
    XScreenOverFailingCapture x;
    ASSERT_TRUE(x.FirstCapture());
    FailingCapture& capture = x.capture;
    const auto& source = x.source;
    CBitmapBuffer& screen = x.screen;
    ScreenRefresh& refreshed = x.refreshed;

    capture.Draw(CRect(10, 10, 50, 40), 0xFFAA0000u);
    capture.failedReads = 2;
    EXPECT_FALSE(source->Capture(screen, refreshed)) << "the rectangle's read";
    EXPECT_FALSE(source->Capture(screen, refreshed)) << "the whole screen's read";
    ASSERT_TRUE(source->Capture(screen, refreshed));
    EXPECT_TRUE(refreshed.whole);
    for (uint32_t y = 0; y < kHeight; ++y)
        ASSERT_EQ(std::memcmp(screen.GetData() + size_t(y) * screen.GetStride(),
                              capture.truth.GetData() + size_t(y) * capture.truth.GetStride(), kWidth * 4),
                  0)
            << "row " << y;
}

// The part of the whole screen at `area` equals the bitmap.
bool PartIs(const CBitmapBuffer& part, const CBitmapBuffer& whole, const CRect& area)
{
    for (int32_t y = 0; y < area.Height(); ++y)
        if (std::memcmp(part.GetData() + size_t(y) * part.GetStride(),
                        whole.GetData() + size_t(area.top + y) * whole.GetStride() + size_t(area.left) * 4,
                        size_t(area.Width()) * 4) != 0)
            return false;
    return true;
}

// Turned to a part of the screen (a monitor), the source reads only that part: wholly at first,
// then the changes that touch it, cut to it and placed as in it.
TEST(DesktopScreenSenderXScreen, AShownAreaIsReadAloneWithItsChangesAtTheirPlaceInIt)
{
    XScreenOverFailingCapture x;
    const auto& source = x.source;
    const CRect area(64, 32, kWidth, kHeight);
    EXPECT_FALSE(source->ShowArea(CRect(64, 32, kWidth + 1, kHeight))) << "beyond the screen";
    EXPECT_FALSE(source->ShowArea(CRect(64, 32, 64, kHeight))) << "empty";
    ASSERT_TRUE(source->ShowArea(area));
    EXPECT_EQ(source->Width(), uint32_t(area.Width()));
    EXPECT_EQ(source->Height(), uint32_t(area.Height()));
    EXPECT_EQ(source->Bounds(), CRect(0, 0, kWidth, kHeight));

    CBitmapBuffer part(uint32_t(area.Width()), uint32_t(area.Height()), 32);
    x.capture.Draw(CRect(70, 40, 80, 50), 0xFFAA0000u);
    ASSERT_TRUE(source->Capture(part, x.refreshed));
    EXPECT_TRUE(x.refreshed.whole);
    EXPECT_TRUE(PartIs(part, x.capture.truth, area));

    x.capture.Draw(CRect(0, 0, 10, 10), 0xFF00AA00u);
    x.capture.Draw(CRect(60, 100, 90, 110), 0xFF0000AAu);
    ASSERT_TRUE(source->Capture(part, x.refreshed));
    EXPECT_FALSE(x.refreshed.whole);
    EXPECT_EQ(x.refreshed.rectangles, (std::vector<CRect>{CRect(0, 68, 26, 78)}));
    EXPECT_TRUE(PartIs(part, x.capture.truth, area));
    EXPECT_FALSE(source->Capture(x.screen, x.refreshed)) << "a bitmap of the whole screen";
}

// Two sources over one capture: what one look takes from the server and reads into the shared
// picture still reaches the other's next look, as a change at its place, and each gets the pixels.
TEST(DesktopScreenSenderXScreen, TwoSourcesOverOneCaptureBothSeeEveryChange)
{
    XScreenOverFailingCapture x;
    const std::unique_ptr<rdshared::IScreenSource> second = rdshared::DesktopSessionHost::Another(*x.source);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->KeepsPicture());
    CBitmapBuffer other(kWidth, kHeight, 32);
    ScreenRefresh refreshed;
    ASSERT_TRUE(x.FirstCapture());
    ASSERT_TRUE(second->Capture(other, refreshed));
    EXPECT_TRUE(refreshed.whole);

    x.capture.Draw(CRect(10, 10, 50, 40), 0xFFAA0000u);
    ASSERT_TRUE(x.source->Capture(x.screen, x.refreshed));
    EXPECT_EQ(x.refreshed.rectangles, (std::vector<CRect>{CRect(10, 10, 50, 40)}));
    x.capture.Draw(CRect(100, 70, 110, 80), 0xFF00AA00u);
    ASSERT_TRUE(second->Capture(other, refreshed));
    EXPECT_FALSE(refreshed.whole);
    EXPECT_EQ(refreshed.rectangles, (std::vector<CRect>{CRect(10, 10, 50, 40), CRect(100, 70, 110, 80)}));
    ASSERT_TRUE(x.source->Capture(x.screen, x.refreshed));
    EXPECT_EQ(x.refreshed.rectangles, (std::vector<CRect>{CRect(100, 70, 110, 80)}));
    for (const CBitmapBuffer* bitmap : {&x.screen, &other})
        EXPECT_TRUE(PartIs(*bitmap, x.capture.truth, CRect(0, 0, kWidth, kHeight)));

    // A failed read leaves both to read the whole picture again.
    x.capture.Draw(CRect(0, 0, 5, 5), 0xFF0000AAu);
    x.capture.failedReads = 1;
    EXPECT_FALSE(x.source->Capture(x.screen, x.refreshed));
    ASSERT_TRUE(second->Capture(other, refreshed));
    EXPECT_TRUE(refreshed.whole);
    ASSERT_TRUE(x.source->Capture(x.screen, x.refreshed));
    EXPECT_TRUE(x.refreshed.whole);
    for (const CBitmapBuffer* bitmap : {&x.screen, &other})
        EXPECT_TRUE(PartIs(*bitmap, x.capture.truth, CRect(0, 0, kWidth, kHeight)));
}

// A capture that fails may go on failing (a screen of another size, reads that the server
// refuses): the wait after it waits for the server's events, however many changes are pending,
// rather than end at once and have the session try again and again.
TEST(DesktopScreenSenderXScreen, TheWaitAfterAFailedCaptureWaits)
{
    const struct {
        const char* what;
        uint32_t width;
        int failedReads;
    } cases[] = {{"a resized screen", kWidth - 8, 0}, {"reads that fail", kWidth, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XScreenOverFailingCapture x;
        ASSERT_TRUE(x.FirstCapture());
        FailingCapture& capture = x.capture;
        const auto& source = x.source;
        CBitmapBuffer& screen = x.screen;
        ScreenRefresh& refreshed = x.refreshed;
        capture.width = c.width;
        capture.failedReads = c.failedReads;
        for (int round = 0; round < 3; ++round) {
            capture.Draw(CRect(round, 0, round + 1, 1), 0xFF000000u);
            EXPECT_FALSE(source->Capture(screen, refreshed));
            const int waits = capture.waits;
            source->WaitForChange(std::chrono::milliseconds(0));
            EXPECT_EQ(capture.waits, waits + 1) << "round " << round;
        }
    }
}

// The whole screen of the display as a fresh capture of its own reads it.
void ReadWholeScreen(const std::string& display, CBitmapBuffer& whole)
{
    const auto reader = rdshared::DesktopSessionHost::OpenXScreen(display);
    ASSERT_TRUE(reader);
    ScreenRefresh refreshed;
    ASSERT_TRUE(reader->Capture(whole, refreshed));
    EXPECT_TRUE(refreshed.whole);
}

// An Xvfb of the picture's size, `xvfb`, showing the picture drawn through `drawing`; the test
// is skipped without an X server.
#define RD_PICTURE_ON_XVFB(xvfb, drawing)                                                                     \
    rdtest::XvfbServer xvfb{rdtest::ScreenPicture::XvfbScreenSize()};                                           \
    if (!xvfb.Available())                                                                                      \
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();                                         \
    rdtest::XvfbScreen drawing(xvfb.Name());                                                                    \
    ASSERT_TRUE(drawing.Connected());                                                                           \
    rdtest::ScreenPicture::Draw(drawing)

// On an X server: what XDamage reports decides the tiles, drawing while a reply is awaited waits
// for the next frame, and the sender's picture stays the screen's.
TEST(DesktopScreenSenderOnXvfbDamage, ASmallDrawingSendsExactlyItsTilesAndNothingIsMissed)
{
    using rdtest::ScreenPicture;
    RD_PICTURE_ON_XVFB(xvfb, drawing);
    rdtest::LogCapture log;
    const auto screen = rdshared::DesktopSessionHost::OpenXScreen(xvfb.Name());
    ASSERT_TRUE(screen);
    const auto sender = DesktopScreenSender::Create(
        screen->Width(), screen->Height(), 5,
        [&](CBitmapBuffer& bitmap, ScreenRefresh& refreshed) { return screen->Capture(bitmap, refreshed); });
    ASSERT_TRUE(sender);
    const rdtest::ClientRemoteDesktop partnerScreen(nullptr, {1, 1});
    const auto& desktop = partnerScreen.desktop;
    ASSERT_TRUE(desktop->Received_DisplayParams(sender->MakeDisplayParams()));
    const auto send = [&](const std::vector<BCommand>& update) {
        for (const BCommand& command : update)
            desktop->ProcessCommand(std::make_shared<BCommand>(command));
        BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, sender->GetFrameNumber());
        EXPECT_TRUE(sender->TakeReply(reply));
    };
    std::vector<BCommand> update = sender->NextUpdate();
    EXPECT_EQ(sender->GetLastTiles().size(), size_t(ScreenPicture::kColumns * ScreenPicture::kRows));
    // The first frame is not answered yet when the screen changes across four tiles of two rows.
    drawing.FillRectangle(100, 40, 64, 50, 0xFF00FF);
    EXPECT_TRUE(sender->NextUpdate().empty());
    send(update);
    update = sender->NextUpdate();
    EXPECT_EQ(sender->GetLastTiles(), (std::vector<unsigned short>{1, 2, 6, 7}));
    send(update);
    EXPECT_TRUE(sender->NextUpdate().empty());

    // A pixel in the last tile alone. Its notice is taken off the connection before the wait (a
    // size question drains the events): the wait still ends at once, the change being there.
    drawing.FillRectangle(int(ScreenPicture::kWidth) - 1, int(ScreenPicture::kHeight) - 1, 1, 1, 0x000000);
    EXPECT_EQ(screen->Width(), ScreenPicture::kWidth);
    const auto waitStart = std::chrono::steady_clock::now();
    screen->WaitForChange(std::chrono::minutes(2));
    EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::minutes(1));
    update = sender->NextUpdate();
    EXPECT_EQ(sender->GetLastTiles(), std::vector<unsigned short>{9});
    send(update);

    // With nothing changed, a partner's command ends the wait at once, whether it comes before
    // the wait or during it, from another thread.
    for (const bool before : {true, false}) {
        std::thread waking;
        if (before)
            screen->Wake();
        else
            waking = std::thread([&] { screen->Wake(); });
        const auto wokenStart = std::chrono::steady_clock::now();
        screen->WaitForChange(std::chrono::minutes(2));
        EXPECT_LT(std::chrono::steady_clock::now() - wokenStart, std::chrono::minutes(1)) << before;
        if (waking.joinable())
            waking.join();
    }
    EXPECT_TRUE(sender->NextUpdate().empty());

    // What the sender holds is the screen as a whole read gives it, and both ends summed it.
    CBitmapBuffer whole(ScreenPicture::kWidth, ScreenPicture::kHeight, 32);
    ASSERT_NO_FATAL_FAILURE(ReadWholeScreen(xvfb.Name(), whole));
    for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
        ASSERT_EQ(std::memcmp(whole.GetData() + size_t(y) * whole.GetStride(),
                              sender->GetScreen().GetData() + size_t(y) * whole.GetStride(), ScreenPicture::kWidth * 4),
                  0)
            << "row " << y;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), FrameLine(3, *partnerScreen.Bitmap())), 2) << log.Text();
}

// On an X server, two sessions' senders read the one picture that their sources share in place:
// drawings between their frames reach both, each sends only its own changed tiles, and both
// partners end with the screen as a whole read gives it, summed alike by both ends.
TEST(DesktopScreenSenderOnXvfbDamage, TwoSendersOverOneSharedCaptureBothDecodeTheScreen)
{
    using rdtest::ScreenPicture;
    RD_PICTURE_ON_XVFB(xvfb, drawing);
    rdtest::LogCapture log;
    struct Session {
        std::unique_ptr<rdshared::IScreenSource> screen;
        std::unique_ptr<DesktopScreenSender> sender;
        std::unique_ptr<rdtest::ClientRemoteDesktop> partner;
    };
    Session sessions[2];
    for (Session& session : sessions) {
        session.screen = rdshared::DesktopSessionHost::OpenXScreen(xvfb.Name());
        ASSERT_TRUE(session.screen);
        ASSERT_TRUE(session.screen->KeepsPicture());
        rdshared::IScreenSource* source = session.screen.get();
        session.sender = DesktopScreenSender::CreateShared(
            source->Width(), source->Height(), 5, [source](ScreenRefresh& refreshed) { return source->Look(refreshed); });
        ASSERT_TRUE(session.sender);
        EXPECT_EQ(session.sender->GetScreen().GetData(), nullptr) << "no picture of its own";
        session.partner = std::make_unique<rdtest::ClientRemoteDesktop>(nullptr, rdhelper::ParticipantIdentifier{1, 1});
        ASSERT_TRUE(session.partner->desktop->Received_DisplayParams(session.sender->MakeDisplayParams()));
    }
    const auto frame = [](Session& session) {
        const std::vector<BCommand> update = session.sender->NextUpdate();
        for (const BCommand& command : update)
            session.partner->desktop->ProcessCommand(std::make_shared<BCommand>(command));
        BCommand reply(CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
        reply.SetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge, session.sender->GetFrameNumber());
        if (!update.empty())
            EXPECT_TRUE(session.sender->TakeReply(reply));
        return session.sender->GetLastTiles();
    };
    const auto all = std::vector<unsigned short>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(frame(sessions[0]), all);
    drawing.FillRectangle(100, 40, 64, 50, 0xFF00FF);
    sessions[0].screen->WaitForChange(std::chrono::minutes(1));
    EXPECT_EQ(frame(sessions[0]), (std::vector<unsigned short>{1, 2, 6, 7}));
    // The photo drawn again as it was: its JPEG tile compares equal; one pixel more, and it goes.
    std::vector<uint32_t> photo;
    for (uint32_t y = 0; y < ScreenPicture::kTile; ++y)
        for (uint32_t x = 3 * ScreenPicture::kTile; x < 4 * ScreenPicture::kTile; ++x)
            photo.push_back(ScreenPicture::Pixel(x, y));
    drawing.PutPixels(3 * ScreenPicture::kTile, 0, ScreenPicture::kTile, ScreenPicture::kTile, photo);
    sessions[0].screen->WaitForChange(std::chrono::minutes(1));
    EXPECT_TRUE(sessions[0].sender->NextUpdate().empty());
    drawing.FillRectangle(200, 10, 1, 1, 0xFFFFFF);
    sessions[0].screen->WaitForChange(std::chrono::minutes(1));
    EXPECT_EQ(frame(sessions[0]), std::vector<unsigned short>{3});
    // The second session starts after the first took the changes: it gets the picture as it is.
    EXPECT_EQ(frame(sessions[1]), all);
    drawing.FillRectangle(int(ScreenPicture::kWidth) - 1, int(ScreenPicture::kHeight) - 1, 1, 1, 0x000000);
    sessions[1].screen->WaitForChange(std::chrono::minutes(1));
    EXPECT_EQ(frame(sessions[1]), std::vector<unsigned short>{9});
    EXPECT_EQ(frame(sessions[0]), std::vector<unsigned short>{9}) << "the change the other session took";

    CBitmapBuffer whole(ScreenPicture::kWidth, ScreenPicture::kHeight, 32);
    ASSERT_NO_FATAL_FAILURE(ReadWholeScreen(xvfb.Name(), whole));
    const uint32_t frames[2] = {4, 2};
    for (int i = 0; i < 2; ++i) {
        const CBitmapBuffer& decoded = *sessions[i].partner->Bitmap();
        EXPECT_EQ(rdshared::FrameCrc32(sessions[i].sender->GetOwnDecode()), rdshared::FrameCrc32(decoded));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), FrameLine(frames[i], decoded)), 2) << log.Text();
        // Outside the photo the tiles are lossless.
        for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
            for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x) {
                uint32_t a, b;
                std::memcpy(&a, whole.GetData() + size_t(y) * whole.GetStride() + size_t(x) * 4, 4);
                std::memcpy(&b, decoded.GetData() + size_t(y) * decoded.GetStride() + size_t(x) * 4, 4);
                if (x / ScreenPicture::kTile != 3 || y >= ScreenPicture::kTile)
                    ASSERT_EQ(a & 0xFFFFFFu, b & 0xFFFFFFu) << "session " << i << " at " << x << "," << y;
            }
    }
}

} // namespace
} // namespace desktopscreensendertest
