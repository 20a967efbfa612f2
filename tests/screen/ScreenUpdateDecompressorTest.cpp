/*
 * Feeds screen-update commands to CScreenUpdateDecompressor and checks the target bitmap, the
 * reported rectangles, the replies and the log. Update builds a command, Bitmap gives a target
 * filled with a guard byte, and Invalidations records what the decoder tells its callback. The
 * decoder keeps state between commands, such as the plane group, the caches, the flush time and a
 * lost video frame, so the order of calls is part of several tests. The round-trip tests start
 * from the other end: BitmapHelper encodes a source, ToCommands packs the records, and the decoded
 * pixels are compared with the source.
 */
#include "screen/CScreenUpdateDecompressor.h"

#include "core/BCommand.h"
#include "platform/MonotonicClock.h"
#include "screen/BitmapHelper.h"
#include "screen/CacheControlCommand.h"
#include "screen/CTileArrayDecoder.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <vector>

namespace screenupdatedecompressortest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CScreenUpdateDecompressor;
using rdshared::EncodedUpdate;
namespace BitmapHelper = rdshared::BitmapHelper;

// Fills a target before decoding, so a pixel nobody wrote reads as 0x5C5C5C5C at 32 bits. Several
// tests spell that number out and depend on this value.
constexpr uint8_t kGuard = 0x5C;

std::shared_ptr<CBitmapBuffer> Bitmap(uint32_t width, uint32_t height, uint32_t bits)
{
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, bits);
    std::memset(bitmap->GetData(), kGuard, bitmap->GetByteSize());
    return bitmap;
}

// Goes through the stride, as rows may be padded, and through memcpy, which needs no alignment. On
// a 16-bit bitmap x counts words of two pixels, not pixels; the word-stream cases use it that way.
uint32_t Pixel32(const CBitmapBuffer& bitmap, int x, int y)
{
    uint32_t value;
    std::memcpy(&value, bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, 4);
    return value;
}

void SetPixel32(CBitmapBuffer& bitmap, int x, int y, uint32_t value)
{
    std::memcpy(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, &value, 4);
}

// Lays the words out low byte first, whatever the host: 0xFF000001 becomes 01 00 00 FF.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(w >> (8 * i)));
    return bytes;
}

void SetRect(BCommand& command, const CRect& r)
{
    const std::vector<uint8_t> bytes = Words({uint32_t(r.left), uint32_t(r.top), uint32_t(r.right), uint32_t(r.bottom)});
    command.SetParam(CScreenUpdateDecompressor::kParamRect, bytes.data(), int32_t(bytes.size()));
}

// A screen update; `inclusive` is the rectangle as it travels (last column and row).
BCommand Update(uint8_t encoding, const CRect& inclusive, const std::vector<uint8_t>& payload = {})
{
    BCommand command(CScreenUpdateDecompressor::kTypeScreenUpdate, uint8_t(BCommand::ClassSession));
    command.SetParamU8(CScreenUpdateDecompressor::kParamEncoding, encoding);
    // The one-pixel rectangle (0, 0, 0, 0) is null too, so it travels without the parameter. The
    // tests that use it still expect the pixel at column 0, row 0 to be drawn.
    if (!inclusive.IsRectNull())
        SetRect(command, inclusive);
    if (!payload.empty())
        command.SetParam(CScreenUpdateDecompressor::kParamPayload, payload.data(), int32_t(payload.size()));
    return command;
}

// Keeps the callback's arguments in the order they came, so a test can tell a flush before a
// rectangle from one after it. The callback holds a pointer to this object, which must therefore
// outlive it and stay where it is.
struct Invalidations {
    std::vector<std::tuple<CRect, bool, bool>> calls;
    rdshared::InvalidateCallback Callback()
    {
        return [this](const CRect& rect, bool flush, bool content) { calls.emplace_back(rect, flush, content); };
    }
};

// The commands that carry encoder records, as the recorder sends them: inclusive rectangles.
std::vector<BCommand> ToCommands(const std::vector<EncodedUpdate>& updates)
{
    std::vector<BCommand> commands;
    for (const EncodedUpdate& u : updates) {
        const std::vector<uint8_t> data(u.buffer->GetData(), u.buffer->GetData() + u.buffer->GetLength());
        // Encoder rectangles exclude their right column and bottom row, while the wire includes
        // them: (3, 2, 37, 29) is sent as (3, 2, 36, 28).
        const CRect wire(u.rect.left, u.rect.top, u.rect.right - 1, u.rect.bottom - 1);
        // A plane, encoding 8, carries no rectangle. The decoder takes it from the group, encoding
        // 7, that came before, so the records must stay in order.
        BCommand command = Update(u.encoding, u.encoding == 8 ? CRect() : wire, data);
        if (u.paletteSize)
            command.SetParam(CScreenUpdateDecompressor::kParamColorTable, u.palette.get(), int32_t(u.paletteSize));
        // The same parameter has two meanings: the row interval in a group, the first row in a
        // plane.
        if (u.encoding == 7)
            command.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, u.planes);
        if (u.encoding == 8) {
            command.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, u.firstRow);
            // The marker is sent only in marker mode, because its presence chooses the plane's
            // coding; a marker of 0 is a valid one and must still be sent.
            if (u.markerMode)
                command.SetParamU8(CScreenUpdateDecompressor::kParamMarker, u.marker);
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

// One decoder takes the whole list, since a plane needs the group decoded before it. None of these
// commands asks for an acknowledgement, so a reply would be wrong.
void Decode(CScreenUpdateDecompressor& decoder, const std::vector<BCommand>& commands,
            const std::shared_ptr<CBitmapBuffer>& target)
{
    for (const BCommand& command : commands)
        EXPECT_FALSE(decoder.DecompressScreenUpdate(command, target, {}, false));
}

TEST(ScreenUpdateDecompressorTest, AcknowledgementRequestAnswersAndDrawsNothing)
{
    // Time stands still unless a test advances it, so no periodic flush can slip in among the
    // recorded calls.
    rdplatform::ScopedManualClock clock;
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(8, 8, 32);
    Invalidations seen;
    // Establish a flush time first.
    decoder.DecompressScreenUpdate(Update(3, CRect()), bitmap, seen.Callback(), false);
    EXPECT_NE(decoder.GetLastFlush(), 0u);

    // The request also carries an encoding and a payload; the guard value checked at pixel (0, 0)
    // below shows that they are not drawn.
    BCommand request = Update(5, CRect(0, 0, 3, 3), {1, 2, 3});
    request.SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, 7);
    request.SetParamU32(CScreenUpdateDecompressor::kParamGeneration, 3);
    const auto reply = decoder.DecompressScreenUpdate(request, bitmap, seen.Callback(), false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), CScreenUpdateDecompressor::kTypeUpdateReply);
    EXPECT_EQ(reply->GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(reply->GetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge).value, 7u);
    EXPECT_EQ(reply->GetParamU32(CScreenUpdateDecompressor::kReplyGeneration).value, 3u);
    EXPECT_FALSE(reply->HasParam(CScreenUpdateDecompressor::kReplyLostVideoFrame));
    // The first update had a null rectangle and reported nothing, so the one call here is the
    // request's own flush.
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0], std::make_tuple(CRect(), true, false));
    EXPECT_TRUE(decoder.LastWasAcknowledgeRequest());
    EXPECT_TRUE(decoder.HasContent());
    // Answering a request sets the flush time back to 0, so the periodic flush starts afresh with
    // the next update.
    EXPECT_EQ(decoder.GetLastFlush(), 0u);
    EXPECT_EQ(Pixel32(*bitmap, 0, 0), 0x5C5C5C5Cu);

    // Generation 0: no parameter 1; the content flag now travels with the flush.
    request.SetParamU32(CScreenUpdateDecompressor::kParamGeneration, 0);
    const auto second = decoder.DecompressScreenUpdate(request, bitmap, seen.Callback(), false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->HasParam(CScreenUpdateDecompressor::kReplyGeneration));
    EXPECT_EQ(seen.calls.back(), std::make_tuple(CRect(), true, true));

    // Acknowledgement number 0 is an ordinary update.
    BCommand ordinary = Update(2, CRect(0, 0, 0, 0), Words({0xFF112233}));
    ordinary.SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, 0);
    EXPECT_FALSE(decoder.DecompressScreenUpdate(ordinary, bitmap, {}, false));
    EXPECT_FALSE(decoder.LastWasAcknowledgeRequest());
    EXPECT_EQ(Pixel32(*bitmap, 0, 0), 0xFF112233u);
}

TEST(ScreenUpdateDecompressorTest, UpdateCacheStoresFromTheMinimumSizeAndServesKeys)
{
    rdtest::LogCapture log{0};
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(80, 4, 32);
    Invalidations seen;
    // Caching off: the key is ignored and the update drawn as it stands.
    BCommand keyed = Update(2, CRect(0, 0, 0, 0), Words({0xFF000001}));
    // The key and a payload travel together: with caching off the payload is drawn, and with
    // caching on the same command is a lookup that ignores it.
    keyed.SetParamU32(CScreenUpdateDecompressor::kParamCachedKey, 99);
    decoder.DecompressScreenUpdate(keyed, bitmap, seen.Callback(), false);
    EXPECT_EQ(Pixel32(*bitmap, 0, 0), 0xFF000001u);

    // From here on keys are honoured, as the next call with the same command shows.
    decoder.GetCacheSet().SetPartnerVersion(2);
    // The limit is the size of the row used below: 75 pixels of 4 bytes are 300 bytes. The copy
    // one byte shorter must not be stored, the full row must.
    decoder.GetCacheSet().SetMinEntrySize(300);
    const auto& cache = decoder.GetCacheSet().GetUpdateCache();
    seen.calls.clear();
    // Key 99 was never stored. A miss draws nothing and reports no rectangle, for nothing on the
    // screen has changed.
    EXPECT_FALSE(decoder.DecompressScreenUpdate(keyed, bitmap, seen.Callback(), false));
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDCmdUpdate_DataCached - not found in cache: 99"), 1);

    std::vector<uint8_t> row(300);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = uint8_t(i);
    const std::vector<uint8_t> shorter(row.begin(), row.end() - 1);
    decoder.DecompressScreenUpdate(Update(2, CRect(0, 0, 74, 0), shorter), bitmap, {}, false);
    EXPECT_EQ(cache->GetEntryCount(), 0u);
    BCommand notCached = Update(2, CRect(0, 0, 74, 0), row);
    // The parameter has no value; its presence alone keeps this payload of sufficient size out of
    // the cache.
    notCached.SetEmptyParam(CScreenUpdateDecompressor::kParamDoNotCache);
    decoder.DecompressScreenUpdate(notCached, bitmap, {}, false);
    EXPECT_EQ(cache->GetEntryCount(), 0u);
    decoder.DecompressScreenUpdate(Update(2, CRect(0, 0, 74, 0), row), bitmap, {}, false);
    EXPECT_EQ(cache->GetEntryCount(), 1u);

    // A keyed update draws the cached payload into another row.
    std::shared_ptr<uint8_t[]> stored(new uint8_t[row.size()]);
    std::memcpy(stored.get(), row.data(), row.size());
    // Storing the bytes directly is how the test learns a key for them, as drawing an update does
    // not return one.
    const int32_t key = cache->Store(stored, uint32_t(row.size()));
    // No payload at all: the 300 bytes that must appear in row 2 can come only from the cache.
    BCommand hit = Update(2, CRect(0, 2, 74, 2));
    hit.SetParamU32(CScreenUpdateDecompressor::kParamCachedKey, uint32_t(key));
    decoder.DecompressScreenUpdate(hit, bitmap, {}, false);
    EXPECT_EQ(std::memcmp(bitmap->GetData() + 2 * bitmap->GetStride(), row.data(), row.size()), 0);
}

// A bitmap whose pixels could not be had (a partner's screen too large for one block) keeps its
// width and height but has no pixels: no encoding may write through its missing data.
TEST(ScreenUpdateDecompressorTest, ABitmapWithoutPixelsTakesNoUpdate)
{
    rdtest::LogCapture log{0};
    // 70000 × 70000 pixels of 4 bytes are 19.6 thousand million bytes, more than 32 bits can
    // count.
    auto bitmap = std::make_shared<CBitmapBuffer>(70000, 70000, 32);
    ASSERT_EQ(bitmap->GetData(), nullptr);
    ASSERT_EQ(bitmap->GetWidth(), 70000u);
    CScreenUpdateDecompressor decoder;
    // The copy's source, (20000, 30000), lies inside the nominal size, so a range check alone
    // would let it through; the missing pixels must be noticed separately.
    BCommand copy = Update(4, CRect(0, 0, 99, 99));
    copy.SetParamU32(CScreenUpdateDecompressor::kParamSourceX, 20000);
    copy.SetParamU32(CScreenUpdateDecompressor::kParamSourceY, 30000);
    for (const BCommand& command : {copy, Update(1, CRect(0, 0, 99, 0), Words({1, 2})),
                                    Update(9, CRect(0, 0, 99, 0), {1, 2, 3, 4}), Update(5, CRect(0, 0, 7, 7), {0xFF})})
        decoder.DecompressScreenUpdate(command, bitmap, {}, false);
    // Just the copy's line is counted. For the other three encodings the test is that they return
    // without writing through the null pointer.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "BitmapHelper.CopyRectangle: bitmap without pixels"), 1);
}

// A received command's parameters may share its whole message: a cached payload must not keep the
// rest of that message alive, which the cache would hold without counting.
TEST(ScreenUpdateDecompressorTest, ACachedPayloadKeepsNoMoreThanItsOwnBytes)
{
    CScreenUpdateDecompressor decoder;
    decoder.GetCacheSet().SetPartnerVersion(2);
    // A limit of 1 lets the payload of 4 bytes into the cache.
    decoder.GetCacheSet().SetMinEntrySize(1);
    auto bitmap = Bitmap(4, 1, 32);
    BCommand sent = Update(2, CRect(0, 0, 0, 0), Words({0xFF000001}));
    // Padding that makes the message far larger than its payload, so that sharing it would matter:
    // some 60000 bytes kept for 4 counted.
    const std::vector<uint8_t> filler(60000, 7);
    sent.SetParam(200, filler.data(), int32_t(filler.size()));
    const rdhelper::ByteArrayTuple message = sent.Serialize();
    {
        // The command lives in this block alone. Once it is gone, whatever still holds the message
        // can only be the test itself or the cache.
        BCommand received;
        received.DeserializeShared(message);
        decoder.DecompressScreenUpdate(received, bitmap, {}, false);
    }
    ASSERT_EQ(decoder.GetCacheSet().GetUpdateCache()->GetEntryCount(), 1u);
    EXPECT_EQ(decoder.GetCacheSet().GetUsedSize(), 4u);
    // One owner is left, the variable `message`, so the cache must have copied the 4 bytes instead
    // of pointing into the message.
    EXPECT_EQ(message.data.use_count(), 1);
}

// Word-stream cases at 32 and 16 bits: rectangle, payload, mode, expected first words of row 0.
struct WordCase {
    const char* name;
    uint32_t bits;
    CRect rect;
    std::vector<uint8_t> payload;
    uint8_t encoding;
    std::vector<uint32_t> expected;
};

TEST(ScreenUpdateDecompressorTest, WordStreamCases)
{
    const uint32_t A = 0xFF0000AA, B = 0xFF0000BB, V = 0x01020304, G = 0x5C5C5C5C;
    // A run here is marker, count, value, unlike the byte codes, which put the value before the
    // count. Thus {0x7693B09E, 3, V, A} gives V, V, V, A. The XOR case turns the guard 0x5C5C5C5C
    // into 0x5C5CA3A3. At 16 bits four pixels need two words, so the third word stays unread. A
    // short payload keeps the words it brought, but a run too long for its row writes none of its
    // words, not even those that would fit.
    const std::vector<WordCase> cases = {
        {"two words", 32, {0, 0, 1, 0}, Words({A, B}), 2, {A, B, G}},
        {"16-bit four pixels take two words", 16, {0, 0, 3, 0}, Words({A, B, V}), 2, {A, B, G}},
        {"run of three", 32, {0, 0, 3, 0}, Words({0x7693B09E, 3, V, A}), 2, {V, V, V, A, G}},
        {"run of zero writes nothing", 32, {0, 0, 0, 0}, Words({0x7693B09E, 0, V, A}), 2, {A, G}},
        {"xor", 32, {0, 0, 1, 0}, Words({0x7693B09E, 2, 0x0000FFFF}), 1, {G ^ 0xFFFF, G ^ 0xFFFF, G}},
        {"short payload stops", 32, {0, 0, 3, 0}, Words({A, B}), 2, {A, B, G, G}},
        {"run past the row stops", 32, {0, 0, 1, 0}, Words({0x7693B09E, 3, V}), 2, {G, G, G}},
        {"negative run stops", 32, {0, 0, 1, 0}, Words({0x7693B09E, 0xFFFFFFFF, V}), 2, {G, G}},
        {"right beyond the bitmap", 32, {0, 0, 8, 0}, Words({A, B}), 2, {G, G}},
        {"negative left", 32, {-1, 0, 1, 0}, Words({A, B}), 2, {G, G}},
        {"bottom beyond the bitmap", 32, {0, 0, 1, 8}, Words({A, B}), 2, {G, G}},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScreenUpdateDecompressor decoder;
        auto bitmap = Bitmap(8, 8, c.bits);
        // Never drawn on; it serves as the picture of untouched memory for the rows below row 0.
        const auto before = Bitmap(8, 8, c.bits);
        decoder.DecompressScreenUpdate(Update(c.encoding, c.rect, c.payload), bitmap, {}, false);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(Pixel32(*bitmap, int(i), 0), c.expected[i]) << i;
        // Nothing outside row 0 changes.
        EXPECT_EQ(std::memcmp(bitmap->GetData() + bitmap->GetStride(), before->GetData() + before->GetStride(),
                              bitmap->GetByteSize() - bitmap->GetStride()),
                  0);
    }
}

TEST(ScreenUpdateDecompressorTest, RunLengthRectangleTablesChooseTheCode)
{
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(4, 2, 32);
    Invalidations seen;
    // Three colours without alpha: the 128-code, alpha becomes 255.
    const std::vector<uint8_t> table = Words({0x00000011, 0x00000022, 0x00000033});
    // Index 0, then 0x81 and 2 for index 1 twice, then index 2: four pixels, as the rectangle
    // asks.
    BCommand three = Update(9, CRect(0, 0, 3, 0), {0, 0x81, 2, 2});
    three.SetParam(CScreenUpdateDecompressor::kParamColorTable, table.data(), int32_t(table.size()));
    decoder.DecompressScreenUpdate(three, bitmap, {}, false);
    EXPECT_EQ(Pixel32(*bitmap, 0, 0), 0xFF000011u);
    EXPECT_EQ(Pixel32(*bitmap, 1, 0), 0xFF000022u);
    EXPECT_EQ(Pixel32(*bitmap, 2, 0), 0xFF000022u);
    EXPECT_EQ(Pixel32(*bitmap, 3, 0), 0xFF000033u);
    // The command's own table bytes stay as they were sent.
    EXPECT_EQ(three.GetParam(CScreenUpdateDecompressor::kParamColorTable).data[3], 0);

    // 255 entries: nothing drawn, the rectangle still reported.
    const std::vector<uint8_t> full(1020, 1);
    BCommand tooMany = Update(9, CRect(0, 1, 3, 1), {0, 0, 0, 0});
    tooMany.SetParam(CScreenUpdateDecompressor::kParamColorTable, full.data(), int32_t(full.size()));
    decoder.DecompressScreenUpdate(tooMany, bitmap, seen.Callback(), false);
    EXPECT_EQ(Pixel32(*bitmap, 0, 1), 0x5C5C5C5Cu);
    ASSERT_EQ(seen.calls.size(), 1u);
    // The rectangle is reported as it was sent, with its last column and row included; the tile
    // test below expects exclusive edges instead.
    EXPECT_EQ(seen.calls[0], std::make_tuple(CRect(0, 1, 3, 1), false, false));

    // A literal index beyond the table stops there.
    BCommand beyond = Update(9, CRect(0, 1, 3, 1), {1, 5, 0, 0});
    beyond.SetParam(CScreenUpdateDecompressor::kParamColorTable, table.data(), int32_t(table.size()));
    decoder.DecompressScreenUpdate(beyond, bitmap, {}, false);
    EXPECT_EQ(Pixel32(*bitmap, 0, 1), 0xFF000022u);
    EXPECT_EQ(Pixel32(*bitmap, 1, 1), 0x5C5C5C5Cu);
}

TEST(ScreenUpdateDecompressorTest, PlaneGroupsKeepTheirTableAndReportPixelColumns)
{
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(8, 6, 4); // 4 bytes a row
    Invalidations seen;
    const std::vector<uint8_t> table = {0xAB, 0xCD};
    // The columns count bytes, not pixels. Bytes 1 to 3 hold the pixels 2 to 7 at 4 bits, and
    // those pixel columns are what the report below has to name: 1 * 2 and 3 * 2 + 1.
    BCommand group = Update(7, CRect(1, 0, 3, 5));
    group.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, 2);
    group.SetParam(CScreenUpdateDecompressor::kParamColorTable, table.data(), 2);
    // A group draws nothing itself. It leaves its rectangle, interval and table in the decoder for
    // the planes that follow.
    decoder.DecompressScreenUpdate(group, bitmap, {}, false);

    // Rows 1, 3 and 5, bytes 1 to 3: index 1 six times, then index 0 three times.
    BCommand plane = Update(8, CRect(), {0x81, 6, 0x80, 3});
    // In a plane this parameter is the first row. From row 1 at interval 2, rows 1, 3 and 5 are
    // painted, which takes the nine bytes of the stream: six of 0xCD, then three of 0xAB.
    plane.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, 1);
    decoder.DecompressScreenUpdate(plane, bitmap, seen.Callback(), false);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0], std::make_tuple(CRect(2, 0, 7, 5), false, false));
    // Reads one byte by its byte column, so at 4 bits it covers two pixels.
    const auto at = [&](int x, int y) { return bitmap->GetData()[size_t(y) * bitmap->GetStride() + size_t(x)]; };
    EXPECT_EQ(at(1, 1), 0xCD);
    EXPECT_EQ(at(3, 3), 0xCD);
    EXPECT_EQ(at(1, 5), 0xAB);
    EXPECT_EQ(at(0, 1), kGuard);
    EXPECT_EQ(at(1, 0), kGuard);
    EXPECT_EQ(at(1, 2), kGuard);

    // A group without a table keeps the previous one.
    BCommand next = Update(7, CRect(0, 0, 0, 0));
    next.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, 1);
    decoder.DecompressScreenUpdate(next, bitmap, {}, false);
    decoder.DecompressScreenUpdate(Update(8, CRect(), {1}), bitmap, {}, false);
    EXPECT_EQ(at(0, 0), 0xCD);

    // Interval 0 would never advance: nothing is drawn, the plane still reported.
    BCommand stuck = Update(7, CRect(0, 0, 3, 5));
    decoder.DecompressScreenUpdate(stuck, bitmap, {}, false);
    seen.calls.clear();
    decoder.DecompressScreenUpdate(Update(8, CRect(), {0x80, 24}), bitmap, seen.Callback(), false);
    EXPECT_EQ(at(0, 1), kGuard);
    EXPECT_EQ(seen.calls.size(), 1u);

    // A plane rectangle beyond the bitmap's bytes writes nothing.
    BCommand wide = Update(7, CRect(0, 0, 4, 0));
    wide.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, 1);
    decoder.DecompressScreenUpdate(wide, bitmap, {}, false);
    // With marker 0 the stream reads marker, value 0x11, count 5. The group in force is still the
    // one that is too wide, so none of it may land.
    BCommand marked = Update(8, CRect(), {0, 0x11, 5});
    marked.SetParamU8(CScreenUpdateDecompressor::kParamMarker, 0);
    decoder.DecompressScreenUpdate(marked, bitmap, {}, false);
    EXPECT_EQ(at(1, 0), kGuard);

    // Doubled columns beyond 32 bits stay at its ends rather than wrap round to the other side.
    BCommand far = Update(7, CRect(0x40000000, 0, INT32_MAX, 5));
    far.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, 1);
    decoder.DecompressScreenUpdate(far, bitmap, {}, false);
    seen.calls.clear();
    decoder.DecompressScreenUpdate(Update(8, CRect(), {1}), bitmap, seen.Callback(), false);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0], std::make_tuple(CRect(INT32_MAX, 0, INT32_MAX, 5), false, false));
}

// These encodings draw nothing, yet their rectangle is reported and one line each is logged. None
// of them counts as content.
TEST(ScreenUpdateDecompressorTest, EncodingsWithoutDecoderAreLoggedAndStillReported)
{
    rdtest::LogCapture log{0};
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(8, 8, 32);
    for (uint8_t encoding : {0, 3, 6, 17, 18, 21}) {
        Invalidations seen;
        decoder.DecompressScreenUpdate(Update(encoding, CRect(1, 1, 2, 2)), bitmap, seen.Callback(), false);
        ASSERT_EQ(seen.calls.size(), 1u);
        EXPECT_EQ(seen.calls[0], std::make_tuple(CRect(1, 1, 2, 2), false, false));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "unknown encoding " + std::to_string(encoding)), 1);
    }
    EXPECT_FALSE(decoder.HasContent());
    // Tile encodings without a tile-array decoder draw nothing; no-redraw keeps the report back.
    Invalidations seen;
    // Even without a tile decoder a tile encoding sets the content flag, which the unknown
    // encodings before it did not.
    BCommand quiet = Update(10, CRect(1, 1, 2, 2));
    quiet.SetParamBool(CScreenUpdateDecompressor::kParamNoRedraw, true);
    decoder.DecompressScreenUpdate(quiet, bitmap, seen.Callback(), false);
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_TRUE(decoder.HasContent());
}

// Each line that a partner's malformed update causes, here or in the decoders behind, is logged
// a few times a minute, however many such updates come.
TEST(ScreenUpdateDecompressorTest, APartnersMalformedUpdatesCostAFewLogLinesEach)
{
    // One log line and the command that provokes it. The command is made anew from the loop's
    // number, so that it can differ each time; setUp is optional and changes the decoder first.
    struct Case {
        const char* line;
        std::function<BCommand(int)> command;
        std::function<void(CScreenUpdateDecompressor&)> setUp = {};
    };
    // A cache command for tile 0 with the keys' bytes given.
    const auto tileCache = [](uint8_t encoding, const std::vector<uint8_t>& keys) {
        BCommand command = Update(encoding, CRect());
        command.SetParamU16(25, 0);
        command.SetParam(30, keys.data(), int32_t(keys.size()));
        return command;
    };
    // Keys such as 1000 + i are new on each pass, so every lookup misses and every store is a
    // fresh one; a repeated key could take another path after the first time. Tile 100 lies
    // outside the grid of 8, while the other tile numbers lie inside it, so each command gets as
    // far as the check it is meant for.
    const Case cases[] = {
        {"CTileArrayDecoder::StoreTilesInCache tiles don't match", [&](int) { return tileCache(15, {1, 2, 3}); }},
        {"CTileArrayDecoder::RestoreTilesFromCache tiles don't match", [&](int) { return tileCache(16, {1, 2, 3}); }},
        {"beyond the 8 tiles of the grid",
         [&](int) {
             BCommand command = tileCache(15, Words({1}));
             command.SetParamU16(25, 100);
             return command;
         }},
        {"CTileCache::RestoreTile() crc not found!",
         [&](int i) { return tileCache(16, Words({uint32_t(1000 + i)})); }},
        {"CTileCache::StoreTile: cache limit of 0 bytes reached",
         [&](int i) { return tileCache(15, Words({uint32_t(1000 + i)})); },
         [](CScreenUpdateDecompressor& decoder) { decoder.GetCacheSet().SetSizeLimit(0); }},
        {"CTileArrayDecoder::DecodeVideo() received video data before video status",
         [](int) { return Update(19, CRect()); }},
        {"JpegHeaderCache::Put(): cache full",
         [](int i) {
             BCommand tile = Update(13, CRect());
             tile.SetParamU16(25, uint16_t(i % 8));
             // The bytes come out as FF D8 FF E0, the usual start of a JPEG. The second word
             // changes with i, so each header is a new one and the cache fills up.
             const std::vector<uint8_t> header = Words({0xE0FFD8FFu, uint32_t(i)});
             tile.SetParam(17, header.data(), int32_t(header.size()));
             return tile;
         }},
        {"JpegHeaderCache::Put(): header of 70000 bytes refused",
         [](int) {
             BCommand tile = Update(13, CRect());
             tile.SetParamU16(25, 0);
             const std::vector<uint8_t> header(70000, 0xFF);
             tile.SetParam(17, header.data(), int32_t(header.size()));
             return tile;
         }},
        {"unknown encoding 21", [](int) { return Update(21, CRect(1, 1, 2, 2)); }},
        {"word stream outside the bitmap (0, 0, 64, 0) dropped",
         [](int) { return Update(2, CRect(0, 0, 64, 0), Words({1, 2})); }},
        {"not found in cache",
         [](int i) {
             BCommand keyed = Update(2, CRect(0, 0, 0, 0), Words({1}));
             keyed.SetParamU32(CScreenUpdateDecompressor::kParamCachedKey, uint32_t(1000 + i));
             return keyed;
         }},
        {"BitmapHelper.CopyRectangle: source rectangle out of range",
         [](int) {
             // Read as a signed number this source column is -1.
             BCommand copy = Update(4, CRect(0, 0, 2, 2));
             copy.SetParamU32(CScreenUpdateDecompressor::kParamSourceX, 0xFFFFFFFF);
             return copy;
         }},
        {"RunLengthDecodeMarker: rectangle (0, 0, 99, 0) outside the bitmap",
         [](int) { return Update(9, CRect(0, 0, 99, 0), Words({1, 2})); }},
        {"JPEGDecompressor::Read() exception", [](int) { return Update(5, CRect(0, 0, 7, 7), Words({1, 2})); }},
        {"JpegHeaderCache::Get(): headerCRC",
         [](int i) {
             BCommand tile = Update(13, CRect());
             tile.SetParamU16(25, 1);
             // A checksum for which no header was ever sent, different on each pass.
             tile.SetParamU32(18, uint32_t(0x1234 + i));
             const uint8_t scan[4] = {0xFF, 0xDA, 0, 2};
             tile.SetParam(29, scan, 4);
             return tile;
         }},
    };
    // Far more commands than lines allowed, so a line without a limit would show up 500 times.
    constexpr int kFlood = 500;
    constexpr int kLogged = int(CScreenUpdateDecompressor::kLogLinesPerWindow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        rdtest::LogCapture log{0};
        CScreenUpdateDecompressor decoder;
        auto bitmap = Bitmap(64, 32, 32);
        decoder.GetCacheSet().SetPartnerVersion(2);
        // 64 × 32 pixels in tiles of 16 make a grid of 4 × 2. The tile decoder is given the update
        // decoder's own caches, so the size limit that setUp may set reaches it too, and its lines
        // can be provoked from here.
        decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
            16, 64, 32, 32, decoder.GetCacheSet().GetTileCache(), decoder.GetCacheSet().GetJpegHeaderCache()));
        if (c.setUp)
            c.setUp(decoder);
        for (int i = 0; i < kFlood; ++i)
            decoder.DecompressScreenUpdate(c.command(i), bitmap, {}, false);
        // The count must match exactly: fewer lines would mean that the limiter swallows messages
        // it should let through.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), kLogged);
    }
}

// The partner's cache-control commands reach the caches' lines too: those go through the same
// limiter.
TEST(ScreenUpdateDecompressorTest, APartnersCacheControlCommandsCostAFewLogLinesEach)
{
    namespace CC = rdshared::CacheControl;
    // Builds a cache command whose operation is chosen by which flag parameter is set. The
    // rectangle of 500 × 500 cannot fit the 64 × 32 bitmap used below, so each command fails in
    // the cache itself.
    const auto window = [](uint8_t operation) {
        BCommand command(CC::kCommandType, uint8_t(BCommand::ClassSession));
        command.SetParamU32(CC::ParamWindowId, 7);
        const std::vector<uint8_t> rect = Words({0, 0, 500, 500});
        command.SetParam(CC::ParamRect, rect.data(), int32_t(rect.size()));
        command.SetParamBool(operation, true);
        return command;
    };
    const struct {
        const char* line;
        BCommand command;
    } cases[] = {
        {"CWindowCache::Store: rectangle (0, 0, 500, 500) outside the bitmap", window(CC::ParamStoreWindow)},
        {"CScrollCache::StoreLines: rectangle (0, 0, 500, 500) outside the bitmap", window(CC::ParamStoreLines)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        rdtest::LogCapture log{0};
        CScreenUpdateDecompressor decoder;
        auto bitmap = Bitmap(64, 32, 32);
        for (int i = 0; i < 500; ++i)
            decoder.ApplyCacheControlCommand(c.command, bitmap, {});
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), int(CScreenUpdateDecompressor::kLogLinesPerWindow));
    }
}

TEST(ScreenUpdateDecompressorTest, PeriodicFlushComesBeforeTheRectangleAfter500Ms)
{
    rdplatform::ScopedManualClock clock;
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(8, 8, 32);
    Invalidations seen;
    const BCommand update = Update(2, CRect(0, 0, 1, 0), Words({1, 2}));
    decoder.DecompressScreenUpdate(update, bitmap, seen.Callback(), false);
    // The first update starts the period; no flush is sent for it.
    EXPECT_EQ(decoder.GetLastFlush(), uint32_t(clock.Now()));
    // Exactly 500 ms is not yet enough; the next millisecond is. This pins the comparison as
    // greater than 500, not at least.
    clock.Advance(500);
    decoder.DecompressScreenUpdate(update, bitmap, seen.Callback(), false);
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_FALSE(std::get<1>(seen.calls[1]));
    clock.Advance(1);
    decoder.DecompressScreenUpdate(update, bitmap, seen.Callback(), false);
    // Two calls so far and two from this update: the flush of everything, then the update's own
    // rectangle.
    ASSERT_EQ(seen.calls.size(), 4u);
    EXPECT_EQ(seen.calls[2], std::make_tuple(CRect(), true, true));
    EXPECT_EQ(seen.calls[3], std::make_tuple(CRect(0, 0, 1, 0), false, false));
    EXPECT_EQ(decoder.GetLastFlush(), uint32_t(clock.Now()));
}

// Solid tiles of a 4 × 2 grid of 16-pixel tiles, listed from `first` with the following `more`.
BCommand SolidTiles(uint16_t first, uint8_t more)
{
    // `more` counts the tiles after the first, so (5, 1) means tiles 5 and 6 and (6, 0) tile 6
    // alone. The tiles share the one colour of three bytes.
    BCommand command = Update(10, CRect());
    command.SetParamU16(25, first);
    command.SetParam(27, &more, 1);
    const uint8_t colour[3] = {0x11, 0x22, 0x33};
    command.SetParam(28, colour, 3);
    return command;
}

TEST(ScreenUpdateDecompressorTest, TileEncodingsReportWhatTheyDrewFlushOnANewTileRowAndTellLostFrames)
{
    rdplatform::ScopedManualClock clock;
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(64, 32, 32);
    decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
        16, 64, 32, 32, decoder.GetCacheSet().GetTileCache(), decoder.GetCacheSet().GetJpegHeaderCache()));
    ASSERT_TRUE(decoder.GetTileArrayDecoder());
    Invalidations seen;
    // Tiles 5 and 6: the second row's middle.
    decoder.DecompressScreenUpdate(SolidTiles(5, 1), bitmap, seen.Callback(), false);
    ASSERT_EQ(seen.calls.size(), 1u);
    // Tile 5 is column 1 of row 1 in a grid four tiles wide, and tile 6 is next to it. Together
    // they cover x from 16 to 48 and y from 16 to 32, with the right and bottom edges excluded.
    EXPECT_EQ(seen.calls[0], std::make_tuple(CRect(16, 16, 48, 32), false, false));
    EXPECT_EQ(Pixel32(*bitmap, 16, 16), Pixel32(*bitmap, 47, 31));
    EXPECT_NE(Pixel32(*bitmap, 16, 16), 0x5C5C5C5Cu);
    EXPECT_EQ(Pixel32(*bitmap, 15, 16), 0x5C5C5C5Cu);
    EXPECT_EQ(Pixel32(*bitmap, 48, 16), 0x5C5C5C5Cu);

    // Past 500 ms the full redraw waits until the tile list moves to another row.
    clock.Advance(501);
    // Tile 6 is in the same tile row as the last list, so the flush is held back although its time
    // has come. Tile 0, in row 0, releases it, and it comes before the tile's own rectangle.
    decoder.DecompressScreenUpdate(SolidTiles(6, 0), bitmap, seen.Callback(), false);
    EXPECT_EQ(seen.calls.size(), 2u);
    decoder.DecompressScreenUpdate(SolidTiles(0, 0), bitmap, seen.Callback(), false);
    ASSERT_EQ(seen.calls.size(), 4u);
    EXPECT_EQ(seen.calls[2], std::make_tuple(CRect(), true, true));
    EXPECT_EQ(seen.calls[3], std::make_tuple(CRect(0, 0, 16, 16), false, false));

    // A lost video frame is told in the next reply only.
    BCommand status = Update(19, CRect(0, 0, 63, 31));
    status.SetParamU8(20, 1);
    status.SetParamU32(24, 1);
    status.SetParamBool(23, true);
    decoder.DecompressScreenUpdate(status, bitmap, {}, true);
    BCommand farAhead = Update(19, CRect());
    // A number this far ahead of what the status announced makes the decoder note a lost frame.
    // Nothing is returned for it now; it waits for the next reply.
    farAhead.SetParamU32(21, 0xFFFFFFF0u);
    decoder.DecompressScreenUpdate(farAhead, bitmap, {}, true);
    BCommand request = Update(0, CRect());
    request.SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, 1);
    const auto reply = decoder.DecompressScreenUpdate(request, bitmap, {}, false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetParamU8(CScreenUpdateDecompressor::kReplyLostVideoFrame).value, 1);
    // The same request again: the first reply has used up the note, so this one must not carry it.
    const auto next = decoder.DecompressScreenUpdate(request, bitmap, {}, false);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->HasParam(CScreenUpdateDecompressor::kReplyLostVideoFrame));
}

TEST(ScreenUpdateDecompressorTest, RectangleCopyMovesWithinTheBitmapAndRefusesForeignSources)
{
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(8, 8, 32);
    SetPixel32(*bitmap, 0, 0, 0xFF123456);
    // No source is given, so the copy reads from (0, 0), where the test has just set a pixel.
    BCommand copy = Update(4, CRect(4, 4, 5, 5));
    decoder.DecompressScreenUpdate(copy, bitmap, {}, false);
    EXPECT_EQ(Pixel32(*bitmap, 4, 4), 0xFF123456u);
    BCommand foreign = Update(4, CRect(0, 0, 2, 2));
    // This is column -1 as a signed number. The target includes (0, 0), so any copying would
    // replace the marked pixel there with something else.
    foreign.SetParamU32(CScreenUpdateDecompressor::kParamSourceX, 0xFFFFFFFF);
    foreign.SetParamU32(CScreenUpdateDecompressor::kParamSourceY, 7);
    decoder.DecompressScreenUpdate(foreign, bitmap, {}, false);
    EXPECT_EQ(Pixel32(*bitmap, 0, 0), 0xFF123456u);
}

// Every encoding with rectangles a hostile partner may send: nothing outside the bitmap is
// touched (ASan watches the owning bitmap's block) and nothing hangs.
TEST(ScreenUpdateDecompressorTest, HostileRectanglesStayInsideTheBitmap)
{
    // Corners before the bitmap, sizes that overflow when 1 is added, corners the wrong way round,
    // and a lone pixel at the largest coordinate.
    const std::vector<CRect> rects = {{-5, -5, 2, 2},          {0, 0, 0x7FFFFFFF, 0},       {0, 0, 0, 0x7FFFFFFF},
                                      {6, 6, 100, 100},        {int32_t(0x80000000), 0, 3, 3}, {3, 3, 1, 1},
                                      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    // Its words hold runs of 1000 and 0x7FFFFFFF, far beyond an 8 × 8 bitmap. The bytes of 0x83
    // behind them read as runs of 131 in the high-bit code.
    std::vector<uint8_t> payload = Words({0x7693B09E, 1000, 7, 0x7693B09E, 0x7FFFFFFF, 9});
    payload.insert(payload.end(), 64, 0x83);
    for (uint32_t bits : {4u, 8u, 16u, 32u}) {
        CScreenUpdateDecompressor decoder;
        // The bitmap owns its block, with no spare room around the pixels that could hide a stray
        // write. It stays in use for all rectangles and encodings at this depth.
        auto bitmap = Bitmap(8, 8, bits);
        for (const CRect& rect : rects)
            for (uint8_t encoding = 0; encoding <= 21; ++encoding) {
                // Sent before each command so that encoding 8, which has no rectangle of its own,
                // also runs with the present one.
                BCommand group = Update(7, rect, {1, 2});
                group.SetParam(CScreenUpdateDecompressor::kParamColorTable, payload.data(), 8);
                group.SetParamU8(CScreenUpdateDecompressor::kParamRowInterval, 1);
                decoder.DecompressScreenUpdate(group, bitmap, {}, false);
                BCommand command = Update(encoding, rect, payload);
                command.SetParam(CScreenUpdateDecompressor::kParamColorTable, payload.data(), 8);
                command.SetParamU32(CScreenUpdateDecompressor::kParamSourceX, 0x7FFFFFFF);
                decoder.DecompressScreenUpdate(command, bitmap, {}, false);
            }
    }
}

TEST(ScreenUpdateDecompressorTest, JpegLargerThanItsRectangleIsRefused)
{
    CBitmapBuffer source(32, 32, 32);
    // A colour gradient without runs, 1024 different colours, which makes the encoder choose JPEG;
    // the ASSERT below depends on that. The largest part is 31 * 8 = 248, so no channel spills
    // into the next.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            SetPixel32(source, int(x), int(y), 0xFF000000u | (x * 8) << 16 | (y * 8) << 8 | 0x40);
    const EncodedUpdate update = BitmapHelper::CreateUpdate(source, source.GetRect(), 80);
    ASSERT_EQ(update.encoding, 5);
    const std::vector<uint8_t> jpeg(update.buffer->GetData(), update.buffer->GetData() + update.buffer->GetLength());
    CScreenUpdateDecompressor decoder;
    auto bitmap = Bitmap(40, 40, 32);
    const auto before = Bitmap(40, 40, 32);
    // A 32 × 32 image into an 8 × 8 rectangle, and into a rectangle reaching past the bitmap.
    for (const CRect& rect : {CRect(0, 0, 7, 7), CRect(20, 20, 51, 51)})
        decoder.DecompressScreenUpdate(Update(5, rect, jpeg), bitmap, {}, false);
    // The first image is larger than its rectangle, the second has a rectangle that fits it but
    // leaves the bitmap. Neither may be clipped and drawn in part.
    EXPECT_EQ(std::memcmp(bitmap->GetData(), before->GetData(), bitmap->GetByteSize()), 0);
    // Where it fits it is drawn.
    decoder.DecompressScreenUpdate(Update(5, CRect(8, 8, 39, 39), jpeg), bitmap, {}, false);
    // Columns and rows 8 to 39, ends included, are exactly 32 × 32 and end at the bitmap's edge.
    EXPECT_NE(Pixel32(*bitmap, 8, 8), 0x5C5C5C5Cu);
    EXPECT_EQ(Pixel32(*bitmap, 7, 7), 0x5C5C5C5Cu);
}

// Test images: value indexes in runs of varying length that continue across rows; the first
// `count` positions of rect (row by row, in units of the given width) take every index once.
template <typename Set>
void FillRuns(uint32_t width, uint32_t height, const CRect& rect, uint32_t count, Set set)
{
    // The sequence starts from `count`, so each image is the same on every run. `count` must not
    // be 0, as it is used as a divisor, and rect needs at least `count` places for every index to
    // occur.
    uint32_t state = count, index = 0, left = 0, numbered = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            if (left == 0) {
                state = state * 1103515245u + 12345u;
                // Runs are 1 to 9 long. The next index moves on by 1 to 3, modulo `count`, and
                // `left` is kept from row to row so that a run can cross the end of a row.
                left = 1 + (state >> 16) % 9;
                index = (index + 1 + (state >> 8) % 3) % count;
            }
            --left;
            // Numbered places override the run but still use up its length. They make sure that
            // the encoder meets exactly `count` values inside rect, which the palette sizes
            // checked by the callers depend on.
            const bool inside = int(x) >= rect.left && int(x) < rect.right && int(y) >= rect.top && int(y) < rect.bottom;
            set(x, y, inside && numbered < count ? numbered++ : index);
        }
}

TEST(ScreenUpdateRoundTripTest, RunLengthUpdatesDecodeToTheSamePixels)
{
    for (uint32_t bits : {16u, 32u})
        for (uint32_t colours : {1u, 3u, 128u, 129u, 254u, 255u, 400u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << colours << " colours");
            CBitmapBuffer source(40, 30, bits);
            const CRect rect(3, 2, 37, 29);
            FillRuns(40, 30, rect, colours, [&](uint32_t x, uint32_t y, uint32_t i) {
                uint8_t* p = source.GetData() + size_t(y) * source.GetStride() + size_t(x) * bits / 8;
                if (bits == 32) {
                    // The factor is odd, so the low 24 bits differ for all 400 indexes; index 2,
                    // for instance, gives 0xFF020406. Alpha is full, because the decoder sets it
                    // so for pixels it draws.
                    const uint32_t v = 0xFF000000u | i * 0x010203u;
                    std::memcpy(p, &v, 4);
                } else {
                    // One colour is the 16-bit marker, which the raw code must escape.
                    const uint16_t v = i == 5 ? 0xB09E : uint16_t(i * 97 + 1);
                    // The highest ordinary value is 399 * 97 + 1 = 38704, below 0xB09E, so no
                    // other index can repeat the marker.
                    std::memcpy(p, &v, 2);
                }
            });
            const EncodedUpdate update = BitmapHelper::CreateUpdate(source, rect, 100);
            ASSERT_EQ(update.encoding, 9);
            // Up to 254 colours the encoder sends a table, beyond that raw pixels; 254 and 255
            // stand on either side of the change. The size is in bytes: 3 colours at 16 bits give
            // 6.
            EXPECT_EQ(update.paletteSize != 0, colours <= 254);
            EXPECT_EQ(update.paletteSize, colours <= 254 ? colours * bits / 8 : 0u);
            CScreenUpdateDecompressor decoder;
            auto target = Bitmap(40, 30, bits);
            Decode(decoder, ToCommands({update}), target);
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    // One offset serves both bitmaps, which have the same width and depth and so
                    // the same stride. Outside the rectangle each byte must still be the guard.
                    const size_t at = size_t(y) * source.GetStride() + size_t(x) * bits / 8;
                    const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                    const uint8_t* expected = inside ? source.GetData() + at : nullptr;
                    for (uint32_t b = 0; b < bits / 8; ++b)
                        ASSERT_EQ(target->GetData()[at + b], expected ? expected[b] : kGuard) << x << "," << y;
                }
        }
}

TEST(ScreenUpdateRoundTripTest, PlaneUpdatesDecodeToTheSameBytes)
{
    struct Case {
        uint32_t bits;
        uint32_t values;
        bool progressive;
    };
    for (const Case c : {Case{8, 5, false}, Case{8, 5, true}, Case{8, 200, false}, Case{8, 256, true},
                         Case{4, 3, false}, Case{4, 127, true}, Case{4, 256, false}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.values << " values, progressive "
                                        << c.progressive);
        CBitmapBuffer source(64, 32, c.bits);
        std::memset(source.GetData(), 0, source.GetByteSize());
        // The width in bytes: 64 at 8 bits, 32 at 4 bits. The image is filled by bytes, not
        // pixels, as the plane code works on bytes.
        const uint32_t rowBytes = 64 * c.bits / 8;
        // In pixels; at 4 bits its even columns make whole bytes.
        const CRect rect(2, 1, 60, 31);
        const int scale = c.bits == 4 ? 2 : 1;
        // At 4 bits pixels 2 to 60 become bytes 1 to 30, the right edge excluded in both.
        const CRect byteRect(rect.left / scale, rect.top, rect.right / scale, rect.bottom);
        // Values counted down from 255, so that with fewer than 256 the smallest unused one is 0.
        FillRuns(rowBytes, 32, byteRect, c.values, [&](uint32_t x, uint32_t y, uint32_t i) {
            // With 5 values these are 255 down to 251, and 0 remains free; with 256 no byte value
            // is left over to serve as a marker.
            source.GetData()[size_t(y) * source.GetStride() + x] = uint8_t(255 - i);
        });
        const auto updates = BitmapHelper::CreatePlaneUpdates(source, rect, c.progressive, c.bits == 4);
        ASSERT_FALSE(updates.empty());
        // The same rectangle makes two records in a single pass and nine when progressive.
        // ToCommands keeps their order, since planes draw with what the group left in the decoder.
        EXPECT_EQ(updates.size(), c.progressive ? 9u : 2u);
        CScreenUpdateDecompressor decoder;
        auto target = Bitmap(64, 32, c.bits);
        Decode(decoder, ToCommands(updates), target);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < int(rowBytes); ++x) {
                const bool inside = x >= byteRect.left && x < byteRect.right && y >= byteRect.top && y < byteRect.bottom;
                const size_t at = size_t(y) * source.GetStride() + size_t(x);
                ASSERT_EQ(target->GetData()[at], inside ? source.GetData()[at] : kGuard) << x << "," << y;
            }
    }
}

TEST(ScreenUpdateRoundTripTest, JpegUpdateDecodesCloseToTheSource)
{
    CBitmapBuffer source(48, 40, 32);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            SetPixel32(source, int(x), int(y), 0xFF000000u | (x * 5) << 16 | (y * 6) << 8 | (x + y) * 2);
    const CRect rect(4, 4, 44, 36);
    const EncodedUpdate update = BitmapHelper::CreateUpdate(source, rect, 90);
    // The slowly changing colours steer the encoder to JPEG; a run-length result would be exact
    // and would test nothing here.
    ASSERT_EQ(update.encoding, 5);
    CScreenUpdateDecompressor decoder;
    auto target = Bitmap(48, 40, 32);
    Decode(decoder, ToCommands({update}), target);
    double squared = 0;
    int samples = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            for (int b = 0; b < 3; ++b) {
                // Compares blue, green and red one by one and leaves out alpha, which JPEG does
                // not carry.
                const double d = double((Pixel32(*target, x, y) >> (8 * b)) & 0xFF) -
                                 double((Pixel32(source, x, y) >> (8 * b)) & 0xFF);
                squared += d * d;
                ++samples;
            }
    // The signal-to-noise ratio in decibels. The lower bound keeps a perfect match from dividing
    // by zero. More than 35 dB means a mean squared error under about 20.6, or roughly 4.5 steps
    // of 255 per channel.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / samples, 1e-9));
    EXPECT_GT(psnr, 35.0);
    // The pixels just outside two opposite corners of the rectangle must keep the guard, as the
    // image may not spill over its edges.
    EXPECT_EQ(Pixel32(*target, 3, 3), 0x5C5C5C5Cu);
    EXPECT_EQ(Pixel32(*target, 44, 36), 0x5C5C5C5Cu);
}

} // namespace
} // namespace screenupdatedecompressortest
