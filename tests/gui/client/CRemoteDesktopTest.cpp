// The controlling side's remote desktop of a client session on a pair of pseudo sockets, drawing
// into a panel without a view: the partner's display parameters size the panel's bitmaps (and a hostile
// size or mode list is refused), tile-array updates that the tile encoder made decode into the
// back buffer and reach the front buffer, a frame's end is logged with its size and CRC-32 and
// answered to the partner once, cache control is answered the same way, and the requests about
// the screen go out as the partner expects them.
#include "gui/client/CRemoteDesktop.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/IClientTab.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "screen/CTileArray.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/CTileEncoder.h"
#include "screen/CacheControlCommand.h"
#include "screen/DisplayMode.h"
#include "screen/FrameChecksum.h"
#include "screen/RunLengthCodes.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "support/PixelBitmaps.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "ui/remote/ClientViewMediator.h"

#include <boost/signals2/connection.hpp>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__has_feature)
// A compiler that defines __has_feature gets these declarations even when no sanitizer is switched
// on. That links all the same, because the only calls to them stand under
// CREMOTEDESKTOPTEST_SANITIZER_HEAP, and a declaration without a use needs no symbol.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace cremotedesktoptest {
namespace {

using rdgui::CClient;
using rdgui::CRemoteDesktop;
using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CPseudoSocket;
using rdshared::CScreenUpdateDecompressor;
using rdshared::CTileEncoder;
using rdshared::ResizableBuffer;

// The fixture pairs these two sessions, so what is sent on the first arrives at the second. Every
// test of the fixture uses the same numbers, which is why its destructor closes both sockets.
constexpr uint32_t kOwnSession = 6310, kPartnerSession = 6311;
constexpr rdhelper::ParticipantIdentifier kPartner{0x01020304u, 7};
constexpr uint32_t kUpdateStream = 5;
// 250 pixels of 4 bytes leave 24 bytes of padding in each 1024-byte row: the CRC must skip them.
constexpr int32_t kTile = 64, kWidth = 250, kHeight = 64;
// The tile encoder's JPEG keeps a screen-like tile well above this.
constexpr double kMinPsnr = 30.0;

// Works only for bitmaps of 32 bits per pixel, and x and y must lie inside the bitmap, as nothing
// is checked here. In rows of 1024 bytes, pixel (3, 2) is at 2 * 1024 + 3 * 4 = 2060. The result
// is a reference, so the same function reads and writes.
uint32_t& At(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return *reinterpret_cast<uint32_t*>(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4);
}

// Tile 0 solid, 1 two colours, 2 a palette of 40 colours, 3 (58 pixels wide) photo-like.
uint32_t Picture(int32_t x, int32_t y)
{
    // Position inside the tile; x / kTile then chooses the pattern. The last tile starts at x =
    // 192 and ends with the bitmap at 249, so u stays below 58 there.
    const int32_t u = x % kTile, v = y % kTile;
    switch (x / kTile) {
    case 0:
        return 0xFF123456u;
    case 1:
        // Squares of 4 by 4 pixels alternate like a chessboard, which leaves exactly two colours
        // in the tile.
        return (u / 4 + v / 4) % 2 ? 0xFF202020u : 0xFFC0C0C0u;
    case 2:
        // u / 4 + v runs from 0 to 78, so all 40 remainders occur. The largest, 39, adds 39 * 5 =
        // 195 to the lowest byte, which with its base of 16 makes 211. No byte carries into the
        // next one, so the 40 colours stay distinct and opaque.
        return 0xFF000000u | (uint32_t((u / 4 + v) % 40) * 0x010305u + 0x101010u);
    default: {
        // Each channel stays within a byte: blue swings between 38 and 218, green ends at 189, and
        // red falls from 200 or climbs to 123. Red jumps where u + v reaches 64, which puts a
        // sharp diagonal edge into the otherwise smooth tile.
        const uint8_t b = uint8_t(128 + 90 * std::sin(u / 7.0));
        const uint8_t g = uint8_t(v * 3);
        const uint8_t r = uint8_t(u + v < 64 ? 200 - u : 60 + v);
        return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    }
}

std::shared_ptr<CBitmapBuffer> Source()
{
    // The picture repeats the same pixels on every call, so a test may encode from one copy and
    // compare the decoded result with it.
    auto bitmap = std::make_shared<CBitmapBuffer>(uint32_t(kWidth), uint32_t(kHeight), 32);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            At(*bitmap, x, y) = Picture(x, y);
    return bitmap;
}

// The tile's update as the sending side makes it from the encoder's analysis.
std::shared_ptr<BCommand> EncodeTile(CTileEncoder& encoder, const CBitmapBuffer& source)
{
    // This kind makes its whole command itself. Region, state and pass have to be set before the
    // call, since CreateUpdateProgressiveJpeg gets only the source as its argument. The tests send
    // this one command for the tile and expect the decoded picture to be close already.
    if (encoder.kind == 5) {
        encoder.region = encoder.GetRect();
        encoder.state = CTileEncoder::kStateStart;
        encoder.passIndex = CTileEncoder::kLastPass;
        return std::make_shared<BCommand>(encoder.CreateUpdateProgressiveJpeg(source));
    }
    // The other kinds are put together by hand: the encoding byte is 9 plus the kind, so a solid
    // tile is sent as 10, a two-colour tile as 11 and a palette tile as 12. The tile list names
    // just this one tile.
    auto command = std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    command->SetParamU8(CScreenUpdateDecompressor::kParamEncoding, uint8_t(9 + encoder.kind));
    rdshared::CTileArray::WriteTileList(*command, std::vector<unsigned short>{encoder.GetIndex()});
    const rdhelper::ByteArrayTuple palette = encoder.GetColorHash()->BuildPalette(32);
    command->SetParamBuffer(28, palette);
    // A solid tile is complete with its palette, so it goes out without the payload parameter.
    if (encoder.kind == 1)
        return command;
    ResizableBuffer payload;
    if (encoder.kind == 2) {
        // A set bit is colour A, the smaller one, which the palette gives first.
        const uint32_t colorA = uint32_t(palette.data[0]) | uint32_t(palette.data[1]) << 8 |
                                uint32_t(palette.data[2]) << 16 | 0xFF000000u;
        // The palette gives a colour as three bytes, lowest first, while the pixels made by
        // Picture also carry 0xFF on top. For the two-colour tile the bytes 20 20 20 therefore
        // become 0xFF202020, the smaller of its two colours.
        encoder.BuildMask(source, payload, colorA);
    } else {
        // An EXPECT is needed here: the ASSERT macros return without a value, which does not
        // compile in a function that returns a command. If the encoding fails, the test is marked
        // as failed and the command is still built.
        EXPECT_TRUE(rdshared::RunLengthEncode128(encoder.GetRect(), source, payload, 1, 0, *encoder.GetColorHash()));
    }
    const uint32_t n = payload.GetLength();
    // The payload follows a byte of 1 and its length in two bytes, lowest first: 512 bytes of
    // payload start with 1, 0, 2. Only 16 bits of the length are written, so a payload has to stay
    // below 65536 bytes.
    std::vector<uint8_t> chunk{1, uint8_t(n), uint8_t(n >> 8)};
    chunk.insert(chunk.end(), payload.GetData(), payload.GetData() + n);
    command->SetParam(29, chunk.data(), int32_t(chunk.size()));
    return command;
}

double Psnr(const CBitmapBuffer& a, const CBitmapBuffer& b, const CRect& r) { return rdtest::RectPsnr32(a, b, r); }

// The visible pixels row by row, computed here without the bitmap's own stride arithmetic.
uint32_t VisibleCrc(const CBitmapBuffer& bitmap)
{
    // Collects four bytes for each pixel, lowest first, and leaves out the padding at the row
    // ends. The 250x64 picture gives 64000 bytes, although its rows take up 65536. Starting from 0
    // is zlib's normal initial value. The bitmap must have 32 bits per pixel.
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < int32_t(bitmap.GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(bitmap.GetWidth()); ++x)
            for (int i = 0; i < 4; ++i)
                rows.push_back(uint8_t(At(bitmap, x, y) >> (8 * i)));
    return uint32_t(crc32(0, rows.data(), uInt(rows.size())));
}

// The tests fill this by position, as in {800, 600, 32, 64}, so changing the order of the fields
// would silently change their meaning. The tile size is signed because a partner can also send a
// negative one.
struct Screen {
    uint32_t width, height, bitsPerPixel;
    int32_t tileSize;
};

// Sends the values as they are, however absurd, since the refusal tests depend on them arriving
// unchanged. Parameters such as the stream id, the palette or the native size are added by the
// tests that need them.
std::shared_ptr<BCommand> DisplayParams(const Screen& s, uint8_t type = CRemoteDesktop::kTypeDisplayParams)
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
    command->SetParamU32(CRemoteDesktop::kParamWidth, s.width);
    command->SetParamU32(CRemoteDesktop::kParamHeight, s.height);
    command->SetParamU32(CRemoteDesktop::kParamBitsPerPixel, s.bitsPerPixel);
    command->SetParamInt32(CRemoteDesktop::kParamTileSize, s.tileSize);
    return command;
}

// Ends a frame. The command carries no encoding and no tile, so it draws nothing itself; it asks
// for a reply that repeats the frame number and the stream given here.
std::shared_ptr<BCommand> AcknowledgeRequest(uint32_t frame, uint32_t stream)
{
    auto command = std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    command->SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, frame);
    command->SetParamU32(CScreenUpdateDecompressor::kParamGeneration, stream);
    return command;
}

// A window and tab as the remote desktop sees them.
class FakeWindow : public rdgui::IClientWindow {
public:
    bool HasShownTab() const override { return shownTab; }
    bool IsVisible() const override { return visible; }
    bool IsMiniaturized() const override { return miniaturized; }
    // The two actions are only counted. They do not touch the flags below, so a test that wants
    // the window to count as showing its tab has to set shownTab itself.
    void ShowWindow() override { ++shows; }
    void AttachTab(const std::shared_ptr<rdgui::IClientTab>&) override { ++attached; }

    bool shownTab = false, visible = false, miniaturized = false;
    int shows = 0, attached = 0;
};

// Stands in for the tab and always has a window. While shown is false, accepted display parameters
// are expected to attach the tab to that window; once it is true, they are expected to reach
// OnRemoteDisplayReady instead.
class FakeTab : public rdgui::IClientTab {
public:
    std::shared_ptr<rdgui::IClientWindow> GetOwnerWindow() const override { return window; }
    bool IsShown() const override { return shown; }
    void OnRemoteDisplayReady() override { ++ready; }
    void Update() override { ++updates; }
    void SetContentMode(int32_t mode) override { contentMode = mode; }

    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    bool shown = false;
    int ready = 0, updates = 0;
    int32_t contentMode = -1;
};

// Builds one controlling session down to the panel, with the partner's end of the socket pair held
// by the test. Tests feed commands into the desktop directly and read the answers from the
// partner's socket, so no network and no second client take part.
class CRemoteDesktopTest : public testing::Test {
protected:
    CRemoteDesktopTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
        // The members below are initialized before this body runs, so the link already exists. The
        // global instance and the test share the same object, which lets a test look at the
        // traffic that the production code has sent through it.
        rdshared::InterProcessSharedInstance.Set(link);
        link->Pair(kOwnSession, kPartnerSession);
        own = CPseudoSocket::GetOrCreate(kOwnSession);
        partner = CPseudoSocket::GetOrCreate(kPartnerSession);
        params->SessionID = kOwnSession;
        params->PartnerID = uint32_t(kPartner.GetHigh());
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        client = CClient::Create(params);
        client->AttachSocket(own, false);
        // The information command is handed to the client by a direct call. It names the partner's
        // participant, the identity that outgoing commands are later checked against.
        auto info = std::make_shared<BCommand>(CClient::kTypeInfo, BCommand::ClassSession);
        info->SetParticipantId(kPartner);
        client->Received_Info(info);
        // The 3 is this desktop's stream id and turns up again in the monitor and size requests
        // that the partner gets. The false in the next line means that the link does not withhold
        // the content from the window.
        desktop = CRemoteDesktop::Create(3, kPartner, client);
        tabLink = rdgui::ClientTabRemoteDesktopLink::Factory(desktop, false);
        tabLink->SetPanel(panel);
    }
    ~CRemoteDesktopTest() override
    {
        // Session numbers and global instances outlive a single test, so they are closed and reset
        // here for the next one. This body runs before the members are destroyed, so the desktop,
        // the client and the panel still exist while the sockets close.
        own->Close(false);
        partner->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // What reached the partner since the last call, and how each left this side.
    std::vector<std::shared_ptr<BCommand>> PartnerReceived()
    {
        // Takes commands until the socket has no more to give, so a second call returns only what
        // was sent in between. Tests use that to tie a reply to the step that caused it.
        std::vector<std::shared_ptr<BCommand>> received;
        for (std::shared_ptr<BCommand> command; partner->Receive(command, false) == CPseudoSocket::Received;)
            received.push_back(command);
        return received;
    }
    // Looks at the addressing that is added on the way out: a private stream selector, the partner
    // as target and the session send class. It is meant for the commands recorded in the link's
    // traffic, not for those that PartnerReceived returns.
    void ExpectAddressedToThePartner(const BCommand& sent)
    {
        EXPECT_EQ(sent.GetParamU32(BCommand::ParamStreamSelector).value, BCommand::StreamSelectorPrivate);
        EXPECT_EQ(rdhelper::ParticipantIdentifier::FromBuffer(sent.GetParam(BCommand::ParamTargetParticipant)),
                  client->GetPartnerParticipant());
        EXPECT_EQ(sent.GetParamU32(BCommand::ParamSendClass).value, CPseudoSocket::SendClassSession);
    }
    // The back buffer is the one that updates are decoded into. Accepted display parameters can
    // replace it, so a pointer fetched earlier may belong to the previous screen.
    std::shared_ptr<CBitmapBuffer> Bitmap() const { return panel->GetBackBuffer(); }

    // Declared first, so it is constructed before the other members and destroyed after them, and
    // lines they write at either end of their lives are still captured.
    rdtest::LogCapture log;
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<CPseudoSocket> own;
    std::shared_ptr<CPseudoSocket> partner;
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<CClient> client;
    std::shared_ptr<rdgui::CRemoteDesktopPanelView> panel = rdgui::CRemoteDesktopPanelView::Create({}, nullptr);
    std::shared_ptr<CRemoteDesktop> desktop;
    std::shared_ptr<rdgui::ClientTabRemoteDesktopLink> tabLink;
};

TEST_F(CRemoteDesktopTest, TileArrayUpdatesDecodeAndTheFrameIsLoggedAndAnswered)
{
    // This is the command with the display parameters; inside the test it hides the fixture's
    // connection parameters of the same name.
    auto params = DisplayParams({uint32_t(kWidth), uint32_t(kHeight), 32, kTile});
    params->SetParamU32(CRemoteDesktop::kParamUpdateStreamId, kUpdateStream);
    desktop->ProcessCommand(params);
    const auto bitmap = Bitmap();
    ASSERT_TRUE(bitmap);

    const auto source = Source();
    const int32_t kinds[] = {1, 2, 3, 5};
    for (unsigned short index = 0; index < 4; ++index) {
        // The encoder gets its rectangle from the decoder's own grid, so both sides agree on the
        // narrower last tile. The kind is asserted before encoding, because EncodeTile picks its
        // format by it and a wrong choice would test another decoder path than intended.
        const auto encoder = rdshared::CreateTileEncoder(desktop->GetDecompressor().GetTileArrayDecoder()->GetTile(index)->GetRect(), index);
        encoder->ChooseTileKind(*source);
        ASSERT_EQ(encoder->kind, kinds[index]) << "tile " << index;
        desktop->ProcessCommand(EncodeTile(*encoder, *source));
    }
    // Tiles alone are not answered. This call also empties the socket, so the single reply found
    // further down must come from the request that ends the frame.
    EXPECT_TRUE(PartnerReceived().empty());
    desktop->ProcessCommand(AcknowledgeRequest(1, kUpdateStream));

    // Solid, two-colour and palette tiles are exact; the JPEG tile is close.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < 3 * kTile; ++x)
            ASSERT_EQ(At(*bitmap, x, y), At(*source, x, y)) << x << "," << y;
    EXPECT_GE(Psnr(*source, *bitmap, CRect(3 * kTile, 0, kWidth, kHeight)), kMinPsnr);

    // The expected sum is taken from the decoded bitmap and not from the source, since the JPEG
    // tile loses detail and the two differ. The format pads the sum with zeros to eight digits;
    // without that, a sum with a leading zero would not match.
    const std::string frame = (boost::format("   Decoded frame 1: 250x64 crc32=%08x") % VisibleCrc(*bitmap)).str();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), frame), 1) << log.Text();

    const auto received = PartnerReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->GetType(), CScreenUpdateDecompressor::kTypeUpdateReply);
    EXPECT_EQ(received[0]->GetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge).value, 1u);
    EXPECT_EQ(received[0]->GetParamU32(CScreenUpdateDecompressor::kReplyGeneration).value, kUpdateStream);
    // The link's record of the traffic is separate from the partner's queue, so the command is
    // still there after PartnerReceived has emptied the socket.
    ASSERT_EQ(link->PartnerTraffic().size(), 1u);
    ExpectAddressedToThePartner(link->PartnerTraffic()[0].command);
}

TEST_F(CRemoteDesktopTest, RequestsThatEndEmptyFramesAreAnsweredButNotSummedAndLoggedAgain)
{
    desktop->ProcessCommand(DisplayParams({uint32_t(kWidth), uint32_t(kHeight), 32, kTile}));
    const auto source = Source();
    const auto tile = [&](unsigned short index) {
        const auto encoder = rdshared::CreateTileEncoder(
            desktop->GetDecompressor().GetTileArrayDecoder()->GetTile(index)->GetRect(), index);
        encoder->ChooseTileKind(*source);
        return EncodeTile(*encoder, *source);
    };
    desktop->ProcessCommand(tile(0));
    // Only the first request ends a frame with a drawn tile; the other 199 end empty ones. All 200
    // have to be answered, because the partner waits for its numbers, but only one may cost a sum
    // and a log line.
    constexpr uint32_t kRequests = 200;
    for (uint32_t frame = 1; frame <= kRequests; ++frame)
        desktop->ProcessCommand(AcknowledgeRequest(frame, kUpdateStream));
    EXPECT_EQ(PartnerReceived().size(), kRequests);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Decoded frame"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Decoded frame 1: "), 1);

    // A frame with something in it is logged again.
    desktop->ProcessCommand(tile(1));
    // The bitmap is not cleared between frames, so the sum expected for frame 201 covers tile 0
    // from the first frame as well as tile 1.
    desktop->ProcessCommand(AcknowledgeRequest(kRequests + 1, kUpdateStream));
    const std::string frame =
        (boost::format("Decoded frame %1%: 250x64 crc32=%2$08x") % (kRequests + 1) % VisibleCrc(*Bitmap()))
            .str();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), frame), 1) << log.Text();
}

TEST_F(CRemoteDesktopTest, ANewScreenOfTheSameSizeIsSummedFromItsOwnPixels)
{
    const auto source = Source();
    // Draws one tile, ends the frame and returns the log line expected for it. The sum has to be
    // taken at once, because the next call changes the bitmap. The grid is looked up on each call,
    // since new display parameters may bring a new one.
    const auto frame = [&](uint32_t number, unsigned short index) {
        const auto encoder = rdshared::CreateTileEncoder(
            desktop->GetDecompressor().GetTileArrayDecoder()->GetTile(index)->GetRect(), index);
        encoder->ChooseTileKind(*source);
        desktop->ProcessCommand(EncodeTile(*encoder, *source));
        desktop->ProcessCommand(AcknowledgeRequest(number, kUpdateStream));
        return (boost::format("Decoded frame %1%: 250x64 crc32=%2$08x") % number % VisibleCrc(*Bitmap()))
            .str();
    };
    desktop->ProcessCommand(DisplayParams({uint32_t(kWidth), uint32_t(kHeight), 32, kTile}));
    // The two initializers run from left to right, so frame 1 is complete before frame 2 starts.
    const std::string first = frame(1, 0), second = frame(2, 1);
    // The zeroed bitmap of the new parameters holds only the next tile.
    desktop->ProcessCommand(DisplayParams({uint32_t(kWidth), uint32_t(kHeight), 32, kTile}));
    // If anything of the old sum were carried over because the size is equal, this line would show
    // a sum that still includes tiles 0 and 1.
    const std::string third = frame(3, 2);
    for (const std::string& line : {first, second, third})
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1) << line << "\n" << log.Text();
}

TEST_F(CRemoteDesktopTest, FrameSumsAreTakenWithinAByteRateThatThePartnerCannotRaise)
{
    // Time moves only through Advance, so the test knows exactly how many bytes the budget has
    // earned, however slowly the machine runs.
    rdplatform::ScopedManualClock clock;
    constexpr uint32_t kSide = 2048;
    // One whole sum covers 2048 * 2048 * 4 = 16777216 bytes. The two counts below are the budget's
    // constants divided by this and rounded down.
    constexpr uint64_t kFrameBytes = uint64_t(kSide) * kSide * 4;
    constexpr uint32_t kBurstFrames = uint32_t(CRemoteDesktop::kFrameSumBurstBytes / kFrameBytes);
    constexpr uint32_t kFramesPerSecond = uint32_t(CRemoteDesktop::kFrameSumBytesPerSecond / kFrameBytes);
    desktop->ProcessCommand(DisplayParams({kSide, kSide, 32, kTile}));
    const auto source = Source();
    const auto encoder = rdshared::CreateTileEncoder(
        desktop->GetDecompressor().GetTileArrayDecoder()->GetTile(0)->GetRect(), 0);
    encoder->ChooseTileKind(*source);
    // The command is made once and sent many times. Tile 0 covers only the first 64x64 pixels, so
    // the small source picture is enough for this much larger screen.
    const auto tile = EncodeTile(*encoder, *source);
    // An update of an encoding whose drawing goes unreported: the whole screen is summed again.
    const auto anywhere =
        std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    anywhere->SetParamU8(CScreenUpdateDecompressor::kParamEncoding, 2);
    uint32_t frame = 0;
    // Sends pairs of an update and the request that ends its frame. The frame number runs on from
    // call to call, so it also tells how many replies are due and which number the last log line
    // carries.
    const auto frames = [&](const std::shared_ptr<BCommand>& update, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            desktop->ProcessCommand(update);
            desktop->ProcessCommand(AcknowledgeRequest(++frame, kUpdateStream));
        }
    };
    // The first sum of a screen goes through the segments and costs two plain ones.
    frames(anywhere, kBurstFrames + 10);
    // The first sum takes the place of two, hence one less than the burst holds: with room for 8
    // plain sums, the first uses 2 and 6 more fit, which makes 7. The remaining 11 of these frames
    // go without a sum.
    EXPECT_EQ(desktop->GetFramesSummed(), kBurstFrames - 1);
    // A second earns kFramesPerSecond more sums, and the last 10 frames of the next call again
    // find the budget empty.
    clock.Advance(1000);
    frames(anywhere, kFramesPerSecond + 10);
    EXPECT_EQ(desktop->GetFramesSummed(), kBurstFrames - 1 + kFramesPerSecond);
    // Every frame is answered; the ones not summed cost a few lines.
    EXPECT_EQ(PartnerReceived().size(), frame);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not summed"), int(CRemoteDesktop::kLogLinesPerWindow));

    // A frame that draws one tile costs its sum that tile (after one whole sum): far more of them
    // fit the same rate, and each line carries the whole screen's sum.
    clock.Advance(1000);
    frames(tile, 8 * kFramesPerSecond);
    // The total is the burst less one, one second of whole sums from before, and now eight times
    // that number of single-tile frames, none of which is turned away.
    EXPECT_EQ(desktop->GetFramesSummed(), kBurstFrames - 1 + 9 * kFramesPerSecond);
    // The lines are limited: the first of a minute are logged, and once it has passed the next.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Decoded frame"), int(CRemoteDesktop::kLogLinesPerWindow));
    clock.Advance(rdhelper::LogRepeatLimiter::kWindowMilliseconds);
    frames(tile, 1);
    // The sum in the log was kept up to date from single tiles. Comparing it with FrameCrc32 over
    // the whole bitmap shows that both ways arrive at the same value.
    const std::string last = (boost::format("Decoded frame %1%: 2048x2048 crc32=%2$08x") % frame %
                              rdshared::FrameCrc32(*Bitmap()))
                                 .str();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), last), 1);

    // Frames that alternate between unreported drawing and one tile make every whole sum go
    // through the segments, which cost more a byte: they are charged so, and a second earns no
    // more processor time than whole plain sums would take.
    frames(anywhere, 2 * kBurstFrames);
    // The frames just sent have used up what the long wait had earned, so the loop below has only
    // the bytes of this one second to spend.
    clock.Advance(1000);
    const uint64_t before = desktop->GetFramesSummed();
    for (uint32_t i = 0; i < kFramesPerSecond; ++i) {
        frames(anywhere, 1);
        frames(tile, 1);
    }
    // The loop sends twice kFramesPerSecond frames. If the costlier sums were charged like plain
    // ones, and the tile frames next to nothing, the count could come close to all of them.
    EXPECT_LE(desktop->GetFramesSummed() - before, kFramesPerSecond + 2);
}

TEST_F(CRemoteDesktopTest, NewScreensAreMadeWithinAByteRateThatThePartnerCannotRaise)
{
    rdplatform::ScopedManualClock clock;
    constexpr uint32_t kSide = 4096;
    // A screen is its two bitmaps.
    constexpr uint64_t kScreenBytes = 2 * uint64_t(kSide) * kSide * 4;
    constexpr uint32_t kBurst = uint32_t(CRemoteDesktop::kScreenBurstBytes / kScreenBytes);
    // Counts the accepted requests by adding up the bool results. The height alternates between
    // 4096 and 4095, so each request asks for another size than the one before it.
    uint32_t made = 0;
    for (uint32_t i = 0; i < kBurst + 5; ++i)
        made += desktop->Received_DisplayParams(*DisplayParams({kSide, kSide - i % 2, 32, kTile}));
    EXPECT_EQ(made, kBurst);
    const auto kept = Bitmap();
    ASSERT_TRUE(kept);
    // The last screen made has the index kBurst - 1, and its height follows from that: with a
    // burst of 4 it would be index 3 and 4095 rows. The five refused requests after it must not
    // have touched it.
    EXPECT_EQ(kept->GetHeight(), kSide - (kBurst - 1) % 2) << "the last screen made stays";

    // Time earns the bytes of one more screen.
    clock.Advance(kScreenBytes * 1000 / CRemoteDesktop::kScreenBytesPerSecond);
    // The small screen takes 2 * 800 * 600 * 4 = 3840000 bytes of what was just earned, so too
    // little is left for another large one. That refusal and the five from the loop make the six
    // log lines.
    EXPECT_TRUE(desktop->Received_DisplayParams(*DisplayParams({800, 600, 32, kTile})));
    EXPECT_FALSE(desktop->Received_DisplayParams(*DisplayParams({kSide, kSide, 32, kTile})));
    EXPECT_EQ(Bitmap()->GetWidth(), 800u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "change faster than they may be made"), 6);
}

// How far the heap grows while `run` runs, in bytes. Under a sanitizer, whose allocator keeps
// freed blocks mapped for a while, the live bytes are read at each allocation of at least
// `largeFrom` bytes; elsewhere the resident size tells.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CREMOTEDESKTOPTEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The check is nested because a preprocessor that does not know __has_feature could not parse its
// use in the same condition as the defined() test.
#define CREMOTEDESKTOPTEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef CREMOTEDESKTOPTEST_SANITIZER_HEAP
// Zero means that nothing is watched. Both values are atomic because the hook runs on whichever
// thread allocates.
std::atomic<uint64_t> watchedFrom{0};
std::atomic<uint64_t> livePeak{0};

// Runs inside the allocator, so it must not allocate anything itself. The size check comes first,
// which keeps the many small allocations cheap and limits the reading of the live bytes to those
// that can matter.
void OnAllocation(const volatile void*, size_t size)
{
    const uint64_t from = watchedFrom.load(std::memory_order_relaxed);
    if (from == 0 || size < from)
        return;
    const uint64_t live = __sanitizer_get_current_allocated_bytes();
    // Raises the peak without a lock. A failed exchange loads the current value into peak, so the
    // loop ends either when this value is stored or when another thread has stored one at least as
    // high.
    for (uint64_t peak = livePeak.load(); live > peak && !livePeak.compare_exchange_weak(peak, live);) {
    }
}
// The hooks are installed as a pair. Releases need no bookkeeping, because the live size is read
// anew at every large allocation.
void OnRelease(const volatile void*) {}
#endif

template <class Run>
uint64_t HeapGrowth(uint64_t largeFrom, Run run)
{
#ifdef CREMOTEDESKTOPTEST_SANITIZER_HEAP
    // Being static, this installs the hooks once for each type of callable passed in. They stay
    // installed afterwards and do nothing while watchedFrom is 0.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
    EXPECT_TRUE(hooked);
    const uint64_t before = __sanitizer_get_current_allocated_bytes();
    // The peak is set before watching starts and begins at the current size, so the difference
    // returned cannot drop below zero even if run makes no large allocation.
    livePeak = before;
    watchedFrom = largeFrom;
    run();
    watchedFrom = 0;
    return livePeak.load() - before;
#else
    (void)largeFrom;
    // ru_maxrss is the highest resident size of the process so far, counted in KiB on Linux, hence
    // the factor of 1024. It does not fall when memory is freed, so the result tells how far run
    // pushed it beyond the peak reached earlier.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const uint64_t before = uint64_t(usage.ru_maxrss) * 1024;
    run();
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * 1024 - before;
#endif
}

TEST_F(CRemoteDesktopTest, AScreenOfAnotherSizeReplacesTheOldBitmapsInsteadOfJoiningThem)
{
    constexpr uint32_t kSide = 4096;
    // The front and the back buffer.
    constexpr uint64_t kScreenBytes = 2 * uint64_t(kSide) * kSide * 4;
    // The threshold is one bitmap, 64 MiB, which the pixels of a 4096-row buffer reach. The ASSERT
    // inside the lambda leaves only the lambda, so HeapGrowth still finishes its measurement.
    const uint64_t growth = HeapGrowth(kScreenBytes / 2, [&] {
        for (uint32_t i = 0; i < 4; ++i) {
            desktop->ProcessCommand(DisplayParams({kSide, kSide - i % 2, 32, kTile}));
            ASSERT_TRUE(Bitmap());
        }
    });
    // One screen takes 128 MiB and the limit is 192 MiB. Holding the old pair of bitmaps while the
    // new pair is made would need 256 MiB and fail here.
    EXPECT_LT(growth, kScreenBytes * 3 / 2);
}

TEST_F(CRemoteDesktopTest, DisplayParametersSizeTheBitmapTheGridAndTheScaling)
{
    // A native size of 0 stands for a partner that reports no other size, and the remote
    // dimensions are then those of the screen itself. The bitmap's depth is listed separately
    // because it can differ from the depth that the partner announced.
    struct Case {
        Screen screen;
        uint32_t nativeWidth, nativeHeight;
        uint32_t bitmapDepth;
        int32_t columns, rows; // 0: no tile decoder
        rdshared::Dimensions remote;
        double scaling;
    };
    // In the first case 1920 / 64 gives 30 columns, and 1080 / 64 = 16.9 is rounded up to 17 rows;
    // its 16-bit screen gets a 32-bit bitmap. In the second, 800 of 1600 native pixels make the
    // scaling 0.5. Tile sizes of 0 and -1 are accepted and mean that there is no grid.
    const Case cases[] = {
        {{1920, 1080, 16, 64}, 0, 0, 32, 30, 17, {1920, 1080}, 1.0},
        {{800, 600, 32, 0}, 1600, 1200, 32, 0, 0, {1600, 1200}, 0.5},
        {{1024, 768, 8, -1}, 0, 0, 8, 0, 0, {1024, 768}, 1.0},
        {{CRemoteDesktop::kMaxScreenSide, 1, 24, 0}, 0, 0, 24, 0, 0, {CRemoteDesktop::kMaxScreenSide, 1}, 1.0},
        {{2, CRemoteDesktop::kMaxScreenSide, 4, 0}, 0, 0, 4, 0, 0, {2, CRemoteDesktop::kMaxScreenSide}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.width << "x" << c.screen.height << "x" << c.screen.bitsPerPixel);
        // Uses the second command type for display parameters, so that both types are seen to end
        // up in the same handling.
        auto params = DisplayParams(c.screen, CRemoteDesktop::kTypeDisplayParamsAlternate);
        params->SetParamU32(CRemoteDesktop::kParamNativeWidth, c.nativeWidth);
        params->SetParamU32(CRemoteDesktop::kParamNativeHeight, c.nativeHeight);
        desktop->ProcessCommand(params);
        const auto bitmap = Bitmap();
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->GetDimensions(), rdshared::Dimensions(c.screen.width, c.screen.height));
        EXPECT_EQ(bitmap->GetBitsPerPixel(), c.bitmapDepth);
        EXPECT_EQ(desktop->GetBitsPerPixel(), c.screen.bitsPerPixel);
        const auto& grid = desktop->GetDecompressor().GetTileArrayDecoder();
        EXPECT_EQ(grid ? grid->GetColumns() : 0, c.columns);
        EXPECT_EQ(grid ? grid->GetRows() : 0, c.rows);
        EXPECT_EQ(desktop->GetRemoteScreenDimensions(), c.remote);
        EXPECT_EQ(desktop->GetScaling(), c.scaling);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Server display is 800x600x32, quali=0, monitors=0/0, sw=0, "
                                                   "tilsize=0, scaling=0.5"),
              1);

    // Palette entries are whole; the mode list is sorted and dropped for a single window.
    auto params = DisplayParams({640, 480, 8, 0});
    // Four bytes make one entry, lowest first, so 1, 2, 3, 0 becomes 0x00030201. The last two
    // bytes are no whole entry and are dropped, which also leaves the panel with 8 bytes.
    const uint8_t palette[10] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8};
    params->SetParam(CRemoteDesktop::kParamPalette, palette, sizeof palette);
    // The second mode is written with a capital X and must parse all the same. It is listed last,
    // but sorting brings its width of 800 to the front.
    params->SetParamString(CRemoteDesktop::kParamDisplayModes, L"1024x768x32x60;800X600x16x60");
    params->SetParamInt32(CRemoteDesktop::kParamCurrentMonitor, 1);
    desktop->ProcessCommand(params);
    EXPECT_EQ(*desktop->GetPalette(), (std::vector<uint32_t>{0x00030201u, 0x00060504u}));
    EXPECT_EQ(panel->GetPalette().size(), 8u);
    ASSERT_TRUE(desktop->GetAvailableDisplayModes());
    ASSERT_EQ(desktop->GetAvailableDisplayModes()->size(), 2u);
    EXPECT_EQ(desktop->GetAvailableDisplayModes()->front().width, 800u);
    EXPECT_EQ(desktop->GetSelectedMonitor(), 1);
    // The same command is sent again with only this flag added, so the flag alone accounts for the
    // missing mode list.
    params->SetParamBool(CRemoteDesktop::kParamSingleWindow, true);
    desktop->ProcessCommand(params);
    EXPECT_FALSE(desktop->GetAvailableDisplayModes());
}

TEST_F(CRemoteDesktopTest, AHostileScreenIsRefusedAndTheOldBitmapStays)
{
    ASSERT_TRUE(desktop->Received_DisplayParams(*DisplayParams({800, 600, 32, 64})));
    // Holding the old bitmap keeps its memory in use, so an equal pointer later means the same
    // bitmap and not a new one at the same address.
    const auto before = Bitmap();
    const auto grid = desktop->GetDecompressor().GetTileArrayDecoder();
    // For the largest sizes, width times height would wrap to 1 in 32 bits, so a check of the area
    // in that width would take the screen for a single pixel.
    const Screen refused[] = {
        {CRemoteDesktop::kMaxScreenSide + 1, 1, 32, 0},
        {1, CRemoteDesktop::kMaxScreenSide + 1, 32, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 32, 64},
        {0, 600, 32, 0},
        {800, 0, 32, 0},
        {800, 600, 7, 0},
        {800, 600, 0, 0},
        // 1024 × 1024 tiles; a tile larger than any the grid has.
        {CRemoteDesktop::kMaxScreenSide, CRemoteDesktop::kMaxScreenSide, 32, 16},
        {800, 600, 32, 257},
        // Outside the tile sizes a partner may choose.
        {800, 600, 32, 7},
        {800, 600, 32, 1025},
    };
    for (const Screen& s : refused) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << "x" << s.bitsPerPixel << " tile " << s.tileSize);
        auto params = DisplayParams(s);
        // The screen accepted at the start named no update stream. If a refused one left its 9
        // behind, the check for -1 below would notice.
        params->SetParamU32(CRemoteDesktop::kParamUpdateStreamId, 9);
        EXPECT_FALSE(desktop->Received_DisplayParams(*params));
        EXPECT_EQ(Bitmap(), before);
        EXPECT_EQ(desktop->GetDecompressor().GetTileArrayDecoder(), grid);
        EXPECT_EQ(desktop->GetBitsPerPixel(), 32u);
        EXPECT_EQ(desktop->GetUpdateStreamId(), -1);
        const std::string line = (boost::format("!! CRemoteDesktop::Received_DisplayParams(): screen %1%x%2%x%3% with "
                                                "tile size %4% refused") %
                                  s.width % s.height % s.bitsPerPixel % s.tileSize)
                                     .str();
        // Each refusal has its own text and must be logged, so the number of cases has to stay
        // within kLogLinesPerWindow.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1);
    }
}

TEST_F(CRemoteDesktopTest, AModeListThatDoesNotParseIsRefusedBeforeAnythingChanges)
{
    auto good = DisplayParams({800, 600, 32, 64});
    good->SetParamString(CRemoteDesktop::kParamDisplayModes, L"1024x768x32x60");
    good->SetParamU32(CRemoteDesktop::kParamUpdateStreamId, 4);
    ASSERT_TRUE(desktop->Received_DisplayParams(*good));
    const auto back = panel->GetBackBuffer(), front = panel->GetFrontBuffer();
    const auto modes = desktop->GetAvailableDisplayModes();
    const auto palette = desktop->GetPalette();

    auto bad = DisplayParams({640, 480, 16, 0});
    // The first mode is valid and the second lacks its fourth number, so the parser fails only
    // after a success. Every other value in this command is acceptable and differs from the good
    // one, which makes any part that is applied too early visible.
    bad->SetParamString(CRemoteDesktop::kParamDisplayModes, L"800x600x16x60;800x600x16;");
    bad->SetParamInt32(CRemoteDesktop::kParamCurrentMonitor, 1);
    const uint8_t entries[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    bad->SetParam(CRemoteDesktop::kParamPalette, entries, sizeof entries);
    bad->SetParamU32(CRemoteDesktop::kParamUpdateStreamId, 9);
    int dimensionChanges = 0;
    const auto connection = desktop->ConnectDimensionsChanged(
        [&](const rdshared::Dimensions&, const rdshared::Dimensions&) { ++dimensionChanges; });
    EXPECT_FALSE(desktop->Received_DisplayParams(*bad));
    EXPECT_EQ(panel->GetBackBuffer(), back);
    EXPECT_EQ(panel->GetFrontBuffer(), front);
    EXPECT_EQ(desktop->GetAvailableDisplayModes(), modes);
    EXPECT_EQ(desktop->GetPalette(), palette);
    EXPECT_EQ(desktop->GetBitsPerPixel(), 32u);
    EXPECT_EQ(desktop->GetSelectedMonitor(), 0);
    EXPECT_EQ(desktop->GetUpdateStreamId(), 4);
    EXPECT_EQ(desktop->GetRemoteScreenDimensions(), rdshared::Dimensions(800, 600));
    EXPECT_EQ(dimensionChanges, 1) << "only the connection's own call";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the display-mode list does not parse"), 1);
    // Together with the first refusal that makes 101, of which only the allowed number may be
    // logged.
    for (int i = 0; i < 100; ++i)
        desktop->ProcessCommand(bad);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the display-mode list does not parse"),
              int(CRemoteDesktop::kLogLinesPerWindow));
}

TEST_F(CRemoteDesktopTest, DecodedRectanglesReachTheFrontBufferAndTheWindowShowsTheTab)
{
    const auto tab = std::make_shared<FakeTab>();
    tabLink->SetClientTab(tab);
    int notified = 0;
    rdshared::Dimensions last;
    // Each call must report as the old size what the previous call reported as the new one. The
    // callback also runs once on connecting, when both are still empty, and so the count is 1
    // before any parameters arrive.
    const auto connection = desktop->ConnectDimensionsChanged(
        [&](const rdshared::Dimensions& before, const rdshared::Dimensions& now) {
            ++notified;
            EXPECT_EQ(before, last);
            last = now;
        });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(desktop->GetRemoteBitmapSize(), CSize());
    desktop->ProcessCommand(DisplayParams({uint32_t(kWidth), uint32_t(kHeight), 32, kTile}));
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(last, rdshared::Dimensions(kWidth, kHeight));
    EXPECT_EQ(desktop->GetRemoteBitmapSize(), CSize(kWidth, kHeight));
    // Not shown and not withheld: the window takes the tab and is shown.
    EXPECT_EQ(tab->window->attached, 1);
    EXPECT_EQ(tab->window->shows, 1);
    EXPECT_EQ(tab->ready, 0);

    // The tab's view takes over the panel; without one nothing is queued for drawing.
    const auto mediator = rdgui::ClientViewMediator::Create(client, tabLink, false);
    const auto source = Source();
    const auto encoder = rdshared::CreateTileEncoder(
        desktop->GetDecompressor().GetTileArrayDecoder()->GetTile(0)->GetRect(), 0);
    encoder->ChooseTileKind(*source);
    desktop->ProcessCommand(EncodeTile(*encoder, *source));
    desktop->ProcessCommand(AcknowledgeRequest(1, 0));
    const auto front = panel->GetFrontBuffer();
    // The tile and the 4 pixels beside it; nothing further.
    EXPECT_EQ(At(*front, 0, 0), At(*source, 0, 0));
    EXPECT_EQ(At(*front, kTile - 1, kHeight - 1), At(*source, kTile - 1, kHeight - 1));
    // x = 72 lies beyond the tile and its 4-pixel margin, which end at 68. The front buffer starts
    // out as zeros, and the source pixels all have 0xFF on top, so 0 proves that nothing was
    // copied there.
    EXPECT_EQ(At(*front, kTile + 8, 0), 0u);
    EXPECT_EQ(panel->GetRedrawsPosted(), 1u);

    // Shown now: new parameters only tell the tab.
    tab->shown = true;
    // Both flags are set by hand, as the fake window and tab do not change them when attached. The
    // counters of the window must then stay at 1 while only the tab's own counter rises.
    tab->window->shownTab = true;
    desktop->ProcessCommand(DisplayParams({uint32_t(kWidth), uint32_t(kHeight), 32, kTile}));
    EXPECT_EQ(tab->ready, 1);
    EXPECT_EQ(tab->window->attached, 1);
    EXPECT_EQ(tab->window->shows, 1);
}

TEST_F(CRemoteDesktopTest, WithheldContentKeepsTheTabFromTheWindowUntilTheLinkIsGone)
{
    const auto tab = std::make_shared<FakeTab>();
    // A second link on the same desktop, this time with withholding switched on. The fixture's own
    // link gets no tab in this test, so it does not interfere.
    auto withholding = rdgui::ClientTabRemoteDesktopLink::Factory(desktop, true);
    withholding->SetPanel(panel);
    withholding->SetClientTab(tab);
    desktop->ProcessCommand(DisplayParams({640, 480, 32, 0}));
    EXPECT_EQ(tab->window->attached, 0);
    // This drops the only reference the test holds to the link. The next command is identical to
    // the first, so the tab is now attached because the link has gone and for no other reason.
    withholding.reset();
    desktop->ProcessCommand(DisplayParams({640, 480, 32, 0}));
    EXPECT_EQ(tab->window->attached, 1);
}

TEST_F(CRemoteDesktopTest, RequestsAboutTheScreenGoToThePartner)
{
    const auto tab = std::make_shared<FakeTab>();
    tabLink->SetClientTab(tab);
    // Turns each command into its type followed by its four-byte parameters with ids 0 to 5, in
    // the order of the ids. Parameters of other lengths are left out. As it empties the socket,
    // each comparison sees only the requests made since the previous one.
    const auto sent = [&] {
        std::vector<std::vector<uint32_t>> requests;
        for (const auto& command : PartnerReceived()) {
            std::vector<uint32_t> values{command->GetType()};
            for (uint8_t id = 0; id <= 5; ++id)
                if (command->GetParam(id).length == 4)
                    values.push_back(command->GetParamU32(id).value);
            requests.push_back(values);
        }
        return requests;
    };
    using Requests = std::vector<std::vector<uint32_t>>;

    // One monitor: refused; two: -1 is all of them, 2 is out of range.
    EXPECT_FALSE(desktop->SetSelectedMonitor(0));
    auto monitors = DisplayParams({640, 480, 32, 0});
    monitors->SetParamU32(CRemoteDesktop::kParamMonitorCount, 2);
    // The monitor count goes to the client and not through the desktop's ProcessCommand; after it,
    // the desktop accepts a selection that it would have refused before.
    client->ReceivedDisplayParams(monitors);
    EXPECT_TRUE(desktop->SetSelectedMonitor(-1));
    EXPECT_FALSE(desktop->SetSelectedMonitor(2));
    EXPECT_FALSE(desktop->SetSelectedMonitor(-2));
    // The two refused calls neither changed the selection nor sent anything, so the partner sees a
    // single request.
    EXPECT_EQ(desktop->GetSelectedMonitor(), -1);
    EXPECT_EQ(sent(), (Requests{{CRemoteDesktop::kTypeSelectMonitor, 0xFFFFFFFFu, 3}}));

    // The request does not follow the order of the entry's fields: width and height go first, then
    // the depth of 16 and the rate of 60.
    desktop->ChangeRemoteScreenResolution(rdgui::DisplayModeEntry{20, 0, 16, 1024, 768, 60});
    EXPECT_EQ(sent(), (Requests{{CRemoteDesktop::kTypeChangeResolution, 1024, 768, 16, 60, 0xFFFFFFFFu}}));

    // Sizes: a change of 1 is not sent, of 2 is; never while miniaturized.
    panel->SetScaleFactor(2.0);
    // At a scale of 2 a panel of 400x300 asks for 800x600. The second, identical call adds no
    // request.
    desktop->PanelScalingChanged(CSize(400, 300));
    desktop->PanelScalingChanged(CSize(400, 300));
    EXPECT_EQ(sent(), (Requests{{CRemoteDesktop::kTypeRequestedSize, 3, 800, 600}}));
    panel->SetScaleFactor(1.0);
    // Sizes are compared with the last one requested, not with the last one seen. 801 and 799 are
    // 2 apart, but each is only 1 away from 800, so neither is sent. A change of 2 in the width
    // alone is enough afterwards.
    desktop->PanelScalingChanged(CSize(801, 601));
    desktop->PanelScalingChanged(CSize(799, 599));
    EXPECT_TRUE(sent().empty());
    desktop->PanelScalingChanged(CSize(802, 600));
    EXPECT_EQ(sent(), (Requests{{CRemoteDesktop::kTypeRequestedSize, 3, 802, 600}}));
    EXPECT_EQ(desktop->GetLastRequestedSize(), CSize(802, 600));
    tab->window->miniaturized = true;
    desktop->PanelScalingChanged(CSize(1000, 1000));
    tab->window->miniaturized = false;
    // With a stream id of 0 the same large change is held back as well, although the window is no
    // longer miniaturized.
    desktop->SetStreamId(0);
    desktop->PanelScalingChanged(CSize(1000, 1000));
    EXPECT_TRUE(sent().empty());
    for (const auto& traffic : link->PartnerTraffic())
        ExpectAddressedToThePartner(traffic.command);
}

TEST_F(CRemoteDesktopTest, UpdatesBeforeTheDisplayParametersAreDroppedAndOtherTypesIgnored)
{
    // Called directly to see the return value; the next update takes the normal way through
    // ProcessCommand. Both leave the same line in the log, hence the count of 2, and neither is
    // answered even though it asks for a reply.
    EXPECT_FALSE(desktop->Received_Update(*AcknowledgeRequest(1, 0)));
    desktop->ProcessCommand(AcknowledgeRequest(2, 0));
    for (const uint8_t type : {3, 8, 12, 40})
        desktop->ProcessCommand(std::make_shared<BCommand>(type, BCommand::ClassSession));
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "!! Received_Update() before Received_DisplayParams(). Update not processed."),
              2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Decoded frame"), 0);
    EXPECT_TRUE(PartnerReceived().empty());
    EXPECT_TRUE(link->PartnerTraffic().empty());
}

TEST_F(CRemoteDesktopTest, APartnersFloodOfEarlyUpdatesAndRefusedScreensCostsAFewLogLines)
{
    // The two kinds of message alternate and each still reaches the full limit, so neither uses up
    // the other's allowance. The clock is the real one here, so the loop has to finish within one
    // window of the limiter.
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) {
        desktop->ProcessCommand(AcknowledgeRequest(uint32_t(i + 1), 0));
        desktop->ProcessCommand(DisplayParams({CRemoteDesktop::kMaxScreenSide + 1, 1, 32, 0}));
    }
    EXPECT_TRUE(PartnerReceived().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "before Received_DisplayParams()"),
              int(CRemoteDesktop::kLogLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "refused"), int(CRemoteDesktop::kLogLinesPerWindow));
}

// Tiny screens cost the screen budget next to nothing and tiny frames their sums: their lines are
// limited, and a session's first ones are logged whole.
TEST_F(CRemoteDesktopTest, AcceptedScreensAndFramesCostAFewLinesBeyondTheFirst)
{
    constexpr uint32_t kFlood = 500;
    uint32_t made = 0;
    // The widths alternate between 1 and 2. The last index, 499, is odd, so the screen that
    // remains is 2x1, the size that the first frame's log line must show.
    for (uint32_t i = 0; i < kFlood; ++i)
        made += desktop->Received_DisplayParams(*DisplayParams({1 + i % 2, 1, 32, 0}));
    EXPECT_EQ(made, kFlood);
    for (uint32_t frame = 1; frame <= kFlood; ++frame) {
        auto update = std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
        update->SetParamU8(CScreenUpdateDecompressor::kParamEncoding, 0);
        desktop->ProcessCommand(update);
        desktop->ProcessCommand(AcknowledgeRequest(frame, 0));
    }
    // The limit applies to the lines and not to the work: all 500 frames are summed, though only
    // the first few are logged.
    EXPECT_EQ(desktop->GetFramesSummed(), kFlood);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Server display is"), int(CRemoteDesktop::kLogLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(lines, "Decoded frame"), int(CRemoteDesktop::kLogLinesPerWindow));
    EXPECT_EQ(rdtest::CountContaining(lines, "Decoded frame 1: 2x1 "), 1) << "the first frames are logged";
}

TEST_F(CRemoteDesktopTest, CacheControlIsAnsweredOnlyForTheAnnouncement)
{
    // Without a bitmap yet: the cache operations need none.
    auto announcement = std::make_shared<BCommand>(CRemoteDesktop::kTypeCacheControl, BCommand::ClassSession);
    // Giving a version is what makes this command the announcement: it sets the cache level and is
    // answered with the same version. The next command only sets the smallest entry size, which
    // must take effect without a reply.
    announcement->SetParamU32(rdshared::CacheControl::ParamVersion, 2);
    desktop->ProcessCommand(announcement);
    EXPECT_EQ(desktop->GetDecompressor().GetCacheSet().GetLevel(), 2);
    auto minimum = std::make_shared<BCommand>(CRemoteDesktop::kTypeCacheControl, BCommand::ClassSession);
    minimum->SetParamU32(rdshared::CacheControl::ParamMinEntrySize, 500);
    desktop->ProcessCommand(minimum);
    EXPECT_EQ(desktop->GetDecompressor().GetCacheSet().GetUpdateCache()->GetMinEntrySize(), 500u);

    const auto received = PartnerReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->GetType(), rdshared::CacheControl::kCommandType);
    EXPECT_EQ(received[0]->GetParamU32(rdshared::CacheControl::ParamVersion).value, 2u);
    // One recorded command after two requests confirms that the second one sent nothing at all.
    ASSERT_EQ(link->PartnerTraffic().size(), 1u);
    ExpectAddressedToThePartner(link->PartnerTraffic()[0].command);
}

} // namespace
} // namespace cremotedesktoptest
