/*
 * Tests a byte buffer that holds bytes as they come, deflates them or inflates them on the way in,
 * together with the zlib stream wrapper that decides when to store instead of compress. Bytes
 * enter through Append() or ReadDataFromFile() and leave through Read(), which the Drain() helper
 * uses to empty the buffer. Errors stick: after a failure Append() refuses more until
 * ResetCompression(), which also drops held bytes. The helpers produce reproducible test data and
 * reference output from plain zlib, so results can be compared byte for byte.
 */
#include "core/CStreamData.h"
#include "core/CException.h"
#include "core/ZStream.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace rdhelper;

namespace {

using StreamBytes = std::vector<uint8_t>;

// Takes the length first and then reads exactly that many, so it fits only a buffer no other
// thread is using. An empty buffer gives an empty vector, since reading 0 bytes succeeds.
StreamBytes Drain(CStreamData& buffer)
{
    StreamBytes out(buffer.GetLength());
    EXPECT_TRUE(buffer.Read(out.data(), static_cast<uint32_t>(out.size())));
    return out;
}

StreamBytes Sequence(size_t size)
{
    StreamBytes bytes(size);
    // The i / 251 term keeps the pattern from simply repeating every 256 bytes: position 0 holds 0
    // and position 256 holds 1, so data misplaced by 256 bytes is noticed.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Runs of repeated values broken by random bytes: compressible, but not trivially.
StreamBytes Mixed(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    StreamBytes bytes;
    while (bytes.size() < size) {
        const auto value = static_cast<uint8_t>(random());
        const size_t run = random() % 300;
        // The run is clipped to the room left, so the result has exactly the requested size; a run
        // of length 0 is possible.
        bytes.insert(bytes.end(), std::min(run, size - bytes.size()), value);
        for (int i = 0; i < 20 && bytes.size() < size; ++i)
            bytes.push_back(static_cast<uint8_t>(random()));
    }
    return bytes;
}

// Appends `data` in random pieces of 1 to maxPiece bytes; false at the first refused piece.
bool AppendInCuts(CStreamData& buffer, const StreamBytes& data, std::mt19937& random, uint32_t maxPiece,
                  bool flushLast)
{
    size_t at = 0;
    while (at < data.size()) {
        const size_t piece = std::min<size_t>(1 + random() % maxPiece, data.size() - at);
        // Only the piece that reaches the end carries the flush. With empty data the loop never
        // runs, so nothing is appended and no flush happens.
        const bool last = at + piece == data.size();
        if (!buffer.Append(data.data() + at, static_cast<uint32_t>(piece), last && flushLast))
            return false;
        at += piece;
    }
    return true;
}

StreamBytes Deflate(const StreamBytes& plain, uint32_t selector)
{
    CStreamData sender(CStreamData::ModeDeflate, selector);
    EXPECT_TRUE(sender.Append(plain.data(), static_cast<uint32_t>(plain.size()), false));
    // The flush makes all the input decodable but does not end the stream, so the output has no
    // closing checksum and an inflater can go on to take more.
    EXPECT_TRUE(sender.Flush());
    return Drain(sender);
}

// What zlib itself makes of the same input with the given parameters and a sync flush.
StreamBytes RawDeflate(const StreamBytes& plain, int level, int strategy)
{
    z_stream z{};
    // Window bits 15 and memory level 8 are part of the comparison: other values could produce
    // different, though equally valid, bytes.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    // The extra 64 bytes leave room for the marker of the sync flush, which the bound does not
    // account for.
    StreamBytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + 64);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Two calls follow the same steps as Deflate(): first the input without a flush, then a flush
    // with nothing more to add.
    EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Unlike Deflate(), this makes a complete stream with its end mark and checksum. The size variable
// goes in as the room available and comes back as the bytes written.
StreamBytes Finished(const StreamBytes& plain)
{
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    StreamBytes out(size);
    EXPECT_EQ(compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
    out.resize(size);
    return out;
}

} // namespace

TEST(CStreamData, NewBufferIsEmpty)
{
    for (uint32_t mode : {0u, 1u, 2u}) {
        CStreamData buffer(mode, 2);
        EXPECT_EQ(buffer.GetLength(), 0u);
        EXPECT_TRUE(buffer.IsEmpty());
        EXPECT_EQ(buffer.GetCapacity(), 32768u);
        EXPECT_EQ(buffer.GetError(), CStreamData::ErrorNone);
    }
}

TEST(CStreamData, ReadPeekSkipEdgeValues)
{
    CStreamData buffer(CStreamData::ModePlain, 0);
    const uint8_t four[] = {1, 2, 3, 4};
    ASSERT_TRUE(buffer.Append(four, 4, false));
    // A null pointer is accepted as nothing to add, whatever the count says, and a count of 0
    // likewise; the length stays 4.
    EXPECT_TRUE(buffer.Append(nullptr, 9, false));
    EXPECT_TRUE(buffer.Append(four, 0, true));
    EXPECT_EQ(buffer.GetLength(), 4u);

    uint8_t out[8] = {};
    // Asking for more than is held takes nothing and leaves the output untouched; there are no
    // partial reads.
    EXPECT_FALSE(buffer.Read(out, 5));
    EXPECT_FALSE(buffer.Peek(out, 5));
    EXPECT_FALSE(buffer.Skip(5));
    EXPECT_EQ(buffer.GetLength(), 4u);
    EXPECT_EQ(out[0], 0);

    EXPECT_TRUE(buffer.Read(out, 0));
    // Reading 0 bytes succeeds but skipping 0 bytes reports false, so a caller cannot treat the
    // two alike.
    EXPECT_FALSE(buffer.Skip(0));
    EXPECT_TRUE(buffer.Peek(out, 2));
    EXPECT_EQ(StreamBytes(out, out + 2), (StreamBytes{1, 2}));
    // Peek() consumed nothing, so skipping one byte drops the 1 and leaves 2, 3, 4.
    EXPECT_TRUE(buffer.Skip(1));
    EXPECT_TRUE(buffer.Read(out, 3));
    EXPECT_EQ(StreamBytes(out, out + 3), (StreamBytes{2, 3, 4}));
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_FALSE(buffer.Skip(1));

    ASSERT_TRUE(buffer.Append(four, 4, false));
    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    ASSERT_TRUE(buffer.Append(four + 2, 2, false));
    EXPECT_EQ(Drain(buffer), (StreamBytes{3, 4}));
}

TEST(CStreamData, GrowsByHalfAgainOfWhatIsNeeded)
{
    CStreamData buffer(CStreamData::ModePlain, 0);
    const StreamBytes data = Sequence(40000);
    ASSERT_TRUE(buffer.Append(data.data(), 40000, false));
    // The initial 32768 bytes are too few for 40000, and the new size is 40000 * 3 / 2.
    EXPECT_EQ(buffer.GetCapacity(), 60000u);

    // 10000 held at offset 30000: 30000 more do not fit behind them, but fit once moved.
    ASSERT_TRUE(buffer.Skip(30000));
    ASSERT_TRUE(buffer.Append(data.data(), 30000, false));
    EXPECT_EQ(buffer.GetCapacity(), 60000u);
    ASSERT_TRUE(buffer.Append(data.data(), 30000, false));
    // Now 40000 bytes are held and 30000 more are needed, so even moving them to the front is not
    // enough. The new size comes from the 70000 needed, not from the old capacity of 60000.
    EXPECT_EQ(buffer.GetCapacity(), (70000u * 3) / 2);

    // The survivors of the Skip() come first, data[30000] to data[39999], followed by the two
    // appended blocks; a faulty move would break this order.
    StreamBytes expected(data.begin() + 30000, data.end());
    expected.insert(expected.end(), data.begin(), data.begin() + 30000);
    expected.insert(expected.end(), data.begin(), data.begin() + 30000);
    EXPECT_EQ(Drain(buffer), expected);
}

TEST(CStreamData, GivesBackGrownRoomOnlyWhenEmpty)
{
    CStreamData buffer(CStreamData::ModePlain, 0);
    const StreamBytes data = Sequence(40000);
    ASSERT_TRUE(buffer.Append(data.data(), 40000, false));
    ASSERT_TRUE(buffer.Skip(39999));
    buffer.ReleaseSpareRoom();
    EXPECT_EQ(buffer.GetCapacity(), 60000u) << "a byte is still held";
    EXPECT_EQ(Drain(buffer), (StreamBytes{data.back()}));
    // Reading the last byte did not shrink the array by itself; the room goes back only on this
    // call, made while the buffer is empty.
    buffer.ReleaseSpareRoom();
    EXPECT_EQ(buffer.GetCapacity(), CStreamData::InitialCapacity);
    ASSERT_TRUE(buffer.Append(data.data(), 3, false));
    EXPECT_EQ(Drain(buffer), (StreamBytes{data[0], data[1], data[2]}));
}

TEST(CStreamData, MovesHeldBytesToTheFrontInsteadOfGrowing)
{
    CStreamData buffer(CStreamData::ModePlain, 0);
    const StreamBytes data = Sequence(32768);
    ASSERT_TRUE(buffer.Append(data.data(), 32768, false));
    ASSERT_TRUE(buffer.Skip(1));
    const uint8_t one = 0xEE;
    // The array is full to its end, but the Skip() freed one byte at the front. 32767 held plus 1
    // new fits exactly after a move, so no growth is allowed.
    ASSERT_TRUE(buffer.Append(&one, 1, false));
    EXPECT_EQ(buffer.GetCapacity(), 32768u);

    StreamBytes expected(data.begin() + 1, data.end());
    expected.push_back(one);
    EXPECT_EQ(Drain(buffer), expected);
}

TEST(CStreamData, PlainBufferRefusesBytesBeyondItsLimit)
{
    CStreamData buffer(CStreamData::ModePlain, 0, 50000);
    const StreamBytes data = Sequence(40000);
    ASSERT_TRUE(buffer.Append(data.data(), 40000, false));
    EXPECT_EQ(buffer.GetCapacity(), 50000u); // 60000 would pass the limit

    // 40000 + 10001 is one byte over the limit. The whole append is refused, rather than storing
    // the 10000 bytes that would fit.
    EXPECT_FALSE(buffer.Append(data.data(), 10001, false));
    EXPECT_EQ(buffer.GetError(), CStreamData::ErrorLimitExceeded);
    EXPECT_EQ(buffer.GetLength(), 40000u);
    EXPECT_FALSE(buffer.Append(data.data(), 1, false)); // the error stays until a reset

    buffer.ResetCompression();
    EXPECT_EQ(buffer.GetError(), CStreamData::ErrorNone);
    EXPECT_TRUE(buffer.IsEmpty());
    ASSERT_TRUE(buffer.Append(data.data(), 40000, false));
    // Reaching the limit exactly is allowed; only passing it is an error.
    ASSERT_TRUE(buffer.Append(data.data(), 10000, false));
    EXPECT_EQ(buffer.GetLength(), 50000u);
}

TEST(CStreamData, LargeAppendsUseWideArithmetic)
{
    // A count near 4 GiB would wrap a 32-bit "offset + length + count" and a 32-bit growth step.
    CStreamData buffer(CStreamData::ModePlain, 0);
    const uint8_t byte = 1;
    ASSERT_TRUE(buffer.Append(&byte, 1, false));
    // The pointer has a single byte behind it, so the refusal must come before any copying. In 32
    // bits 1 + 0xFFFFFFFF would be 0 and would seem to fit.
    EXPECT_FALSE(buffer.Append(&byte, 0xFFFFFFFFu, false));
    EXPECT_EQ(buffer.GetError(), CStreamData::ErrorLimitExceeded);
    EXPECT_EQ(buffer.GetLength(), 1u);
    EXPECT_EQ(buffer.GetCapacity(), 32768u);
}

TEST(CStreamData, RoundTripInRandomCuts)
{
    std::mt19937 random(1);
    for (uint32_t selector : {2u, 3u, 5u, 6u, 8u}) {
        SCOPED_TRACE(selector);
        // One pair of streams serves all 12 blocks. Later blocks may refer back to earlier ones,
        // so the receiver has to get each block, in order.
        CStreamData sender(CStreamData::ModeDeflate, selector);
        CStreamData receiver(CStreamData::ModeInflate, 0);
        StreamBytes sent;
        StreamBytes received;
        // Every flushed block decodes completely, whatever the cutting of the compressed bytes.
        for (int block = 0; block < 12; ++block) {
            const StreamBytes plain = Mixed(1 + random() % 90000, random());
            ASSERT_TRUE(AppendInCuts(sender, plain, random, 20000, true));
            sent.insert(sent.end(), plain.begin(), plain.end());
            const StreamBytes compressed = Drain(sender);
            ASSERT_TRUE(AppendInCuts(receiver, compressed, random, 1 + random() % 5000, false));
            // The receiver is never flushed; the flush on the sender's last piece is what makes
            // the full block available here.
            EXPECT_EQ(receiver.GetLength(), plain.size());
            const StreamBytes got = Drain(receiver);
            received.insert(received.end(), got.begin(), got.end());
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(receiver.GetError(), CStreamData::ErrorNone);
    }
}

TEST(CStreamData, InflatesHighlyCompressedBytesOneAtATime)
{
    // So many equal bytes compress extremely well, so a single input byte can yield hundreds of
    // output bytes, and the output array must be able to grow several times within one Append().
    const StreamBytes plain(300000, 0x5A);
    const StreamBytes compressed = Deflate(plain, 2);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    for (uint8_t byte : compressed)
        ASSERT_TRUE(receiver.Append(&byte, 1, false));
    EXPECT_EQ(Drain(receiver), plain);
}

TEST(CStreamData, FlushIntoAFullArray)
{
    // Stored blocks fill the first 32768 bytes exactly, so the flush starts with no space left.
    const StreamBytes plain = Mixed(32768, 10);
    CStreamData sender(CStreamData::ModeDeflate, 8);
    ASSERT_TRUE(sender.Append(plain.data(), 32768, false));
    // Without this condition the test would pass without reaching its case. The rest of the stored
    // stream is still inside zlib, and the flush can only bring it out after the array has grown.
    ASSERT_EQ(sender.GetLength(), sender.GetCapacity());
    ASSERT_TRUE(sender.Flush());
    const StreamBytes compressed = Drain(sender);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    ASSERT_TRUE(receiver.Append(compressed.data(), static_cast<uint32_t>(compressed.size()), false));
    EXPECT_EQ(Drain(receiver), plain);
}

TEST(CStreamData, LevelSelectors)
{
    struct Case {
        uint32_t selector;
        int level;
        int strategy;
    };
    // Selectors 3 to 7 choose lower levels, two of them with run-length matching; 2 and the values
    // with no meaning of their own, such as 0, 9 or 0xFFFFFFFF, give level 9. Selector 8 is
    // checked separately below because its bytes depend on how much output space each call had.
    const Case cases[] = {
        {0, 9, Z_DEFAULT_STRATEGY}, {1, 9, Z_DEFAULT_STRATEGY}, {2, 9, Z_DEFAULT_STRATEGY},
        {3, 6, Z_DEFAULT_STRATEGY}, {4, 3, Z_DEFAULT_STRATEGY}, {5, 3, Z_RLE},
        {6, 1, Z_DEFAULT_STRATEGY}, {7, 1, Z_RLE},              {9, 9, Z_DEFAULT_STRATEGY},
        {0xFFFFFFFF, 9, Z_DEFAULT_STRATEGY},
    };
    const StreamBytes plain = Mixed(100000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(Deflate(plain, c.selector), RawDeflate(plain, c.level, c.strategy));
    }
    // Stored blocks (their cutting follows the output space): larger than the input, and valid.
    const StreamBytes stored = Deflate(plain, 8);
    EXPECT_GT(stored.size(), plain.size());
    // Each stored block costs 5 bytes and holds at most 65535, so 100000 bytes need only a few
    // blocks plus the 2-byte header.
    EXPECT_LT(stored.size(), plain.size() + 100);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    ASSERT_TRUE(receiver.Append(stored.data(), static_cast<uint32_t>(stored.size()), false));
    EXPECT_EQ(Drain(receiver), plain);
}

namespace {

// Takes the generator by reference so that successive pieces differ. Identical 10000-byte pieces
// would lie within zlib's 32 KiB window, and the second would shrink to almost nothing.
StreamBytes Noise(size_t size, std::mt19937& random)
{
    StreamBytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// One piece deflated with a sync flush, as the stream buffer writes it: the indices of the pieces
// that went through the level rather than out stored.
std::vector<int> PiecesAtTheLevel(ZStreamDeflate& stream, const std::vector<StreamBytes>& pieces)
{
    std::vector<int> levelled;
    StreamBytes out;
    z_stream& z = stream.Stream();
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Has to be asked before the piece is deflated, because BlockFlushed() below may change
        // the answer for the next piece.
        if (!stream.IsStoring())
            levelled.push_back(static_cast<int>(i));
        out.resize(pieces[i].size() + 1024);
        z.next_in = const_cast<Bytef*>(pieces[i].data());
        z.avail_in = static_cast<uInt>(pieces[i].size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
        // Leftover output space shows that the flush finished in this one call; with none left,
        // more bytes could still be waiting inside zlib.
        EXPECT_NE(z.avail_out, 0u);
        stream.BlockFlushed();
    }
    return levelled;
}

} // namespace

// After a block the level did not shrink the stream stores for 64 KiB, tries the level on one
// block, stores for 128 KiB, 256 KiB...; a block that shrinks ends the storing and the next
// incompressible stretch starts again at 64 KiB. Short blocks (single small commands) are not
// judged, and a stored stream has nothing to skip.
TEST(ZStreamDeflate, StoresWhatTheLevelCannotShrinkAndTriesAgainAtDoublingIntervals)
{
    constexpr size_t kPiece = 10000;
    std::mt19937 random(11);
    std::vector<StreamBytes> pieces;
    for (int i = 0; i < 30; ++i)
        pieces.push_back(Noise(kPiece, random));
    for (int i = 0; i < 30; ++i)
        pieces.push_back(Mixed(kPiece, random()));
    for (int i = 0; i < 10; ++i)
        pieces.push_back(Noise(kPiece, random));

    ZStreamDeflate level9(2);
    // 0 fails: stored to 75536 bytes (piece 7); 8 fails: to 221072 (22); 23 fails: to 502144
    // (50), into the compressible pieces; 51 shrinks; 60 fails: to 675536 (67).
    std::vector<int> expected = {0, 8, 23};
    // Piece 60 is noise but still goes through the level, since a failure is known only after the
    // piece is written. The shrinking pieces before it reset the interval, so it stores for 65536
    // bytes again and not for 524288.
    for (int i = 51; i <= 60; ++i)
        expected.push_back(i);
    // Piece 67 ends at 680000, past the mark of 675536, so 68 is the next try. It fails as well,
    // and 69, the last piece, goes out stored.
    expected.push_back(68);
    EXPECT_EQ(PiecesAtTheLevel(level9, pieces), expected);

    std::vector<StreamBytes> small;
    for (int i = 0; i < 50; ++i)
        small.push_back(Noise(ZStreamDeflate::JudgedBlockBytes - 1, random));
    ZStreamDeflate smallBlocks(2);
    // None of these pieces shrinks, yet the stream never starts storing, because each is one byte
    // short of the size that is judged.
    EXPECT_EQ(PiecesAtTheLevel(smallBlocks, small).size(), small.size());

    ZStreamDeflate stored(8);
    // Selector 8 writes stored blocks from the start, but IsStoring() stays false for it: that
    // state covers only the temporary switch away from a compressing level.
    EXPECT_EQ(PiecesAtTheLevel(stored, pieces).size(), pieces.size());
}

// Blocks of a file's chunks as a stream sends them: noise that no level shrinks, then compressible
// bytes, then noise again, each piece flushed. Plain zlib, fed the stream as a partner of any age
// receives it, inflates it byte for byte, and the compressible bytes end up compressed again.
TEST(CStreamData, StoredStretchesKeepThePlainZlibStream)
{
    constexpr uint32_t kPiece = 10000;
    constexpr int kPieces = 30;
    std::mt19937 random(12);
    std::vector<StreamBytes> pieces;
    for (int i = 0; i < kPieces; ++i)
        pieces.push_back(Noise(kPiece, random));
    for (int i = 0; i < kPieces; ++i)
        pieces.push_back(Mixed(kPiece, random()));
    for (int i = 0; i < kPieces; ++i)
        pieces.push_back(Noise(kPiece, random));

    CStreamData sender(CStreamData::ModeDeflate, 2);
    StreamBytes plain;
    StreamBytes stream;
    std::vector<size_t> sizes;
    for (const StreamBytes& bytes : pieces) {
        ASSERT_TRUE(sender.Append(bytes.data(), kPiece, true));
        const StreamBytes out = Drain(sender);
        sizes.push_back(out.size());
        plain.insert(plain.end(), bytes.begin(), bytes.end());
        stream.insert(stream.end(), out.begin(), out.end());
    }
    // Only the last five compressible pieces, 55 to 59, are checked. A storing interval begun in
    // the noise can run on into the compressible stretch, so its early pieces may still go out at
    // full size.
    for (int i = 2 * kPieces - 5; i < 2 * kPieces; ++i)
        EXPECT_LT(sizes[i], kPiece / 2) << i;

    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    // The spare byte lets an output that is too long show up as a wrong size rather than being cut
    // off at the expected one.
    StreamBytes inflated(plain.size() + 1);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = inflated.data();
    z.avail_out = static_cast<uInt>(inflated.size());
    // Z_OK and not Z_STREAM_END, because the sender flushes but never finishes its stream.
    EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    inflated.resize(inflated.size() - z.avail_out);
    inflateEnd(&z);
    EXPECT_TRUE(inflated == plain);
}

TEST(CStreamData, SelectorTakesEffectAtTheNextReset)
{
    const StreamBytes plain(20000, 1);
    CStreamData sender(CStreamData::ModeDeflate, 8);
    sender.SetCompressionLevel(6);
    ASSERT_TRUE(sender.Append(plain.data(), 20000, true));
    // 20000 equal bytes would shrink to very little at any compressing level, so a result longer
    // than the input proves that selector 8 is still in use.
    EXPECT_GT(sender.GetLength(), 20000u);

    sender.ResetCompression(); // discards the held bytes
    EXPECT_TRUE(sender.IsEmpty());
    ASSERT_TRUE(sender.Append(plain.data(), 20000, false));
    ASSERT_TRUE(sender.Flush());
    EXPECT_EQ(Drain(sender), RawDeflate(plain, 1, Z_DEFAULT_STRATEGY));
}

TEST(CStreamData, ResetStartsFreshStreamsOnBothSides)
{
    const StreamBytes first = Mixed(5000, 1);
    const StreamBytes second = Mixed(5000, 2);
    CStreamData sender(CStreamData::ModeDeflate, 3);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    ASSERT_TRUE(sender.Append(first.data(), 5000, true));
    StreamBytes compressed = Drain(sender);
    // Only half of the block arrives, so the receiver is left in the middle of a stream. Both
    // sides must then reset together: the sender starts with a new header, which a receiver still
    // in mid-stream would take for compressed data.
    ASSERT_TRUE(receiver.Append(compressed.data(), static_cast<uint32_t>(compressed.size() / 2), false));

    sender.ResetCompression();
    receiver.ResetCompression();
    EXPECT_TRUE(receiver.IsEmpty());
    ASSERT_TRUE(sender.Append(second.data(), 5000, true));
    compressed = Drain(sender);
    ASSERT_TRUE(receiver.Append(compressed.data(), static_cast<uint32_t>(compressed.size()), false));
    EXPECT_EQ(Drain(receiver), second);
}

TEST(CStreamData, CorruptInputBreaksTheStreamUntilReset)
{
    const StreamBytes plain = Mixed(50000, 3);
    const StreamBytes good = Deflate(plain, 2);
    StreamBytes badLengths = Deflate(plain, 8);
    // Bytes 0 and 1 are the zlib header, 2 is the block header, 3 and 4 hold the length, and 5 and
    // 6 its inverse; flipping a bit in byte 5 breaks the pair.
    badLengths[5] ^= 0x01; // the first stored block's inverted length no longer matches
    StreamBytes badBlockType = good;
    // The flush left the stream on a byte boundary, so 0xFF is read as a block header: lowest bit
    // 1 for final, the next two bits 11 for the reserved type.
    badBlockType.push_back(0xFF); // after a sync flush: a final block of the reserved type

    const std::vector<StreamBytes> corrupt = {
        badLengths,
        badBlockType,
        {0x12, 0x34, 0x56},       // not a zlib header
        {0x78, 0xBB, 0, 0, 0, 0}, // asks for a preset dictionary
    };
    for (const StreamBytes& input : corrupt) {
        CStreamData receiver(CStreamData::ModeInflate, 0);
        EXPECT_FALSE(receiver.Append(input.data(), static_cast<uint32_t>(input.size()), false));
        EXPECT_NE(receiver.GetError(), CStreamData::ErrorNone);
        // Clear() drops the held bytes but not the error, so even intact input is refused
        // afterwards and adds nothing.
        receiver.Clear();
        EXPECT_FALSE(receiver.Append(good.data(), static_cast<uint32_t>(good.size()), false));
        EXPECT_TRUE(receiver.IsEmpty());

        receiver.ResetCompression();
        ASSERT_TRUE(receiver.Append(good.data(), static_cast<uint32_t>(good.size()), false));
        EXPECT_EQ(Drain(receiver), plain);
    }
}

TEST(CStreamData, LogLines)
{
    rdtest::LogCapture capture;
    const std::string warning =
        "CStreamData::ResetCompression(): stream was not empty. OK on Presenter change.";
    CStreamData buffer(CStreamData::ModeInflate, 0);
    // Resetting an empty buffer is ordinary and logs nothing; the warning appears only when held
    // bytes are thrown away, as in the second reset below.
    buffer.ResetCompression();
    EXPECT_EQ(rdtest::CountContaining(capture.Lines(), warning), 0);

    const StreamBytes good = Deflate(StreamBytes(100, 1), 2);
    ASSERT_TRUE(buffer.Append(good.data(), static_cast<uint32_t>(good.size()), false));
    buffer.ResetCompression();
    EXPECT_EQ(rdtest::CountContaining(capture.Lines(), warning), 1);

    const uint8_t notZlib[] = {0x12, 0x34};
    EXPECT_FALSE(buffer.Append(notZlib, 2, false));
    EXPECT_EQ(rdtest::CountContaining(capture.Lines(), "ZLib: inflate/deflate result = -3"), 1);
    // For zlib failures GetError() returns zlib's own code, so callers see these values beside the
    // buffer's own error constants.
    EXPECT_EQ(buffer.GetError(), Z_DATA_ERROR);
}

TEST(CStreamData, FinishedStreamKeepsItsBytesAndTakesNoMore)
{
    const StreamBytes plain = Mixed(70000, 4);
    StreamBytes input = Finished(plain);
    input.push_back(0x00);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    EXPECT_FALSE(receiver.Append(input.data(), static_cast<uint32_t>(input.size()), false));
    // Reaching the end of a stream counts as an error state here, although the 70000 bytes decoded
    // before it stay readable.
    EXPECT_EQ(receiver.GetError(), Z_STREAM_END);
    EXPECT_EQ(Drain(receiver), plain);
}

TEST(CStreamData, InflateStopsAtTheLimit)
{
    const StreamBytes plain(8u << 20, 0);
    const StreamBytes compressed = Deflate(plain, 2);
    // The premise of the test: under 20000 bytes of input stand for 8 MiB, so the size of the
    // input gives no hint of how much will come out.
    ASSERT_LT(compressed.size(), 20000u);

    CStreamData receiver(CStreamData::ModeInflate, 0, 1u << 20);
    std::mt19937 random(5);
    EXPECT_FALSE(AppendInCuts(receiver, compressed, random, 3000, false));
    EXPECT_EQ(receiver.GetError(), CStreamData::ErrorLimitExceeded);
    // Output and array both have to stay within the limit of 1 MiB; growing by half again must not
    // overshoot it even briefly at the end.
    EXPECT_LE(receiver.GetLength(), 1u << 20);
    EXPECT_LE(receiver.GetCapacity(), 1u << 20);

    // Draining does not revive a stream that has lost bytes.
    receiver.Clear();
    const uint8_t byte = 0;
    EXPECT_FALSE(receiver.Append(&byte, 1, false));
}

TEST(CStreamData, DeflateStopsAtTheLimit)
{
    std::mt19937 random(6);
    StreamBytes noise(200000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    CStreamData sender(CStreamData::ModeDeflate, 6, 65536);
    // Random bytes do not compress, so 200000 of them cannot fit into 65536 bytes of output.
    EXPECT_FALSE(sender.Append(noise.data(), static_cast<uint32_t>(noise.size()), true));
    EXPECT_EQ(sender.GetError(), CStreamData::ErrorLimitExceeded);
    EXPECT_LE(sender.GetLength(), 65536u);
}

TEST(CStreamData, ReadDataFromFile)
{
    const StreamBytes content = Mixed(25001, 8); // three pieces
    rdtest::ScratchFile file(std::string(content.begin(), content.end()));
    const std::string narrow = file.Path();
    // Widening byte by byte is right only for plain ASCII paths.
    const std::wstring path(narrow.begin(), narrow.end());

    CStreamData plain(CStreamData::ModePlain, 0);
    plain.ReadDataFromFile(path);
    EXPECT_EQ(Drain(plain), content);

    CStreamData sender(CStreamData::ModeDeflate, 2);
    sender.ReadDataFromFile(path);
    const StreamBytes compressed = Drain(sender);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    // No Flush() was called on the sender, yet the receiver gets the whole content below, so
    // ReadDataFromFile() must end with a flush of its own.
    ASSERT_TRUE(receiver.Append(compressed.data(), static_cast<uint32_t>(compressed.size()), false));
    EXPECT_EQ(Drain(receiver), content);

    CStreamData small(CStreamData::ModePlain, 0, 20000);
    // Passing the limit raises an exception here, where Append() would return false.
    EXPECT_THROW(small.ReadDataFromFile(path), CException);
}

TEST(CStreamData, ReadDataFromFileFailures)
{
    // Turns the outcome into text, so that a missing exception shows up as a plain mismatch. Each
    // call uses a new buffer, and no error carries over.
    auto message = [](const std::wstring& path) -> std::string {
        CStreamData buffer(CStreamData::ModeDeflate, 2);
        try {
            buffer.ReadDataFromFile(path);
        } catch (const CException& e) {
            return e.what();
        }
        return "no exception";
    };
    rdtest::ScratchFile empty("");
    const std::string emptyPath = empty.Path();
    EXPECT_EQ(message(std::wstring(emptyPath.begin(), emptyPath.end())),
              "ReadDataFromFile(): empty file");
    // The path goes in as wide text and appears in the message as UTF-8, where U+00E9 becomes the
    // bytes c3 a9.
    EXPECT_EQ(message(L"/nonexistent/r\u00e9sum\u00e9.log"),
              "ReadDataFromFile(): failed to open '/nonexistent/r\xc3\xa9sum\xc3\xa9.log' with error " +
                  std::to_string(ENOENT));
}

TEST(CStreamData, ProducerAndConsumerThreads)
{
    CStreamData buffer(CStreamData::ModePlain, 0);
    const StreamBytes data = Sequence(1u << 20);
    std::thread producer([&] {
        for (size_t at = 0; at < data.size(); at += 4096)
            ASSERT_TRUE(buffer.Append(data.data() + at, 4096, false));
    });
    StreamBytes received;
    uint8_t piece[1000];
    while (received.size() < data.size()) {
        // The last request must be cut to what is still due: 1048576 bytes are 1048 reads of 1000
        // and one of 576. Since Read() refuses to give less than asked, a final request for 1000
        // would never succeed.
        const uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(sizeof piece, data.size() - received.size()));
        if (buffer.Read(piece, n))
            received.insert(received.end(), piece, piece + n);
        else
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(received, data);
}
