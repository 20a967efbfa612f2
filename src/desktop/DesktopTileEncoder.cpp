#include "desktop/DesktopTileEncoder.h"

#include "core/Logging.h"
#include "screen/CColorHash.h"
#include "screen/CJPEGCompressor.h"
#include "screen/CTileEncoder.h"
#include "screen/JpegHeaderCache.h"
#include "screen/PatchJpegFrameHeader.h"
#include "screen/ResizableBuffer.h"
#include "screen/TileKindCoder.h"

#include <boost/format.hpp>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace rdshared {

namespace desktoptileencoder {
namespace {

constexpr uint8_t kTypeScreenUpdate = 2;
constexpr uint8_t kClassScreen = 4;
constexpr uint8_t kEncodingJpeg = 13;
constexpr uint8_t kEncodingSolid = 10;
// Beside the JPEG image's (29), a solid, two-colour or palette tile's: its palette and its chunks.
constexpr uint8_t kParamPalette = 28;
constexpr uint8_t kParamEncoding = 0;
constexpr uint8_t kParamJpegHeader = 17;
constexpr uint8_t kParamJpegHeaderKey = 18;
constexpr uint8_t kParamFirstTile = 25;
constexpr uint8_t kParamJpegData = 29;
constexpr uint8_t kParamGeneration = 246;
// JPEG samplingType of CJPEGCompressor: every component 1 × 1.
constexpr int32_t kSampling444 = 3;
constexpr uint32_t kJpegOutputCapacity = 16384;

bool Inside(const CRect& rect, const CBitmapBuffer& bitmap)
{
    return bitmap.GetData() && rect.left >= 0 && rect.top >= 0 && !rect.IsRectEmpty() &&
           uint32_t(rect.right) <= bitmap.GetWidth() && uint32_t(rect.bottom) <= bitmap.GetHeight() &&
           uint64_t(uint32_t(rect.right)) * bitmap.GetBitsPerPixel() / 8 <= bitmap.GetStride();
}

// The grid's own tiles carry only their places: each thread analyses with one tile encoder of its
// own that it moves from tile to tile, since an encoder per tile and thread would hold a JPEG
// compressor each that this coder never uses.
class PlaceTile final : public CTile {
public:
    PlaceTile(const CRect& rect, unsigned short index) : CTile(rect, index, nullptr) {}
};

TileFactory GridFactory()
{
    return [](const CRect& rect, unsigned short index, const std::shared_ptr<JpegHeaderCache>&) {
        return std::static_pointer_cast<CTile>(std::make_shared<PlaceTile>(rect, index));
    };
}

class MovableTileEncoder final : public CTileEncoder {
public:
    explicit MovableTileEncoder(std::shared_ptr<CColorHash> hash) : CTileEncoder(CRect(), 0, std::move(hash)) {}
    void MoveTo(const CTile& tile)
    {
        m_rect = tile.GetRect();
        m_index = tile.GetIndex();
        kind = 0;
        state = kStateNone;
    }
};

// The tile's place and its number in the grid (which the command names: sessions of the same
// screen may lay their grids differently), the quality, whether the commands carry a generation
// and 128 bits of the tile's pixels (all four bytes of each): equal pixels at equal quality code
// to the same command, byte for byte, but for the generation's value.
struct SharedKey {
    int32_t left, top, right, bottom, quality;
    uint32_t index;
    bool generation;
    uint64_t low, high;
    friend bool operator==(const SharedKey&, const SharedKey&) = default;
};

struct SharedKeyHash {
    size_t operator()(const SharedKey& key) const { return size_t(key.low); }
};

SharedKey KeyOf(const CBitmapBuffer& screen, const CRect& rect, uint32_t index, int32_t quality, bool generation)
{
    constexpr uint64_t kOdd1 = 0x9E3779B97F4A7C15ull, kOdd2 = 0xC2B2AE3D27D4EB4Full, kOdd3 = 0x165667B19E3779F9ull;
    const auto rotate = [](uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); };
    const auto mix = [](uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    };
    uint64_t a = kOdd1, b = kOdd2, c = kOdd3, d = kOdd1 ^ kOdd2;
    const size_t bytes = size_t(rect.Width()) * 4;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = screen.GetData() + size_t(y) * screen.GetStride() + size_t(rect.left) * 4;
        size_t x = 0;
        for (; x + 16 <= bytes; x += 16) {
            uint64_t first, second;
            std::memcpy(&first, row + x, 8);
            std::memcpy(&second, row + x + 8, 8);
            a = rotate((a ^ first) * kOdd1, 29);
            b = rotate((b ^ second) * kOdd2, 31);
            c = rotate((c ^ first) * kOdd3, 27);
            d = rotate((d ^ second) * kOdd1, 33);
        }
        for (; x + 4 <= bytes; x += 4) {
            uint32_t pixel;
            std::memcpy(&pixel, row + x, 4);
            a = rotate((a ^ pixel) * kOdd1, 29);
            c = rotate((c ^ pixel) * kOdd3, 27);
        }
    }
    return SharedKey{rect.left, rect.top, rect.right, rect.bottom, quality, index, generation, mix(a ^ rotate(b, 17)),
                     mix(c ^ rotate(d, 23) ^ kOdd2)};
}

// The tiles coded for the encoders of the process, while more than one lives.
class SharedTiles {
public:
    static SharedTiles& Instance()
    {
        static SharedTiles tiles;
        return tiles;
    }

    void Join() { m_encoders.fetch_add(1); }
    void Leave()
    {
        if (m_encoders.fetch_sub(1) <= 2) {
            std::lock_guard held(m_lock);
            m_entries.clear();
            m_order.clear();
            m_bytes = 0;
        }
    }
    bool Active() const { return m_encoders.load() > 1; }

    std::shared_ptr<SharedTile> Find(const SharedKey& key)
    {
        std::lock_guard held(m_lock);
        const auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : found->second;
    }

    // Keeps the image, the oldest going once the budget is spent; the one kept already for the
    // key where two encoders coded it at once.
    std::shared_ptr<SharedTile> Keep(const SharedKey& key, std::shared_ptr<SharedTile> tile)
    {
        std::lock_guard held(m_lock);
        const auto [at, added] = m_entries.emplace(key, tile);
        if (!added)
            return at->second;
        m_order.push_back(key);
        m_bytes += Cost(key, *tile);
        while (m_bytes > DesktopTileEncoder::kSharedTileBytes && m_order.size() > 1) {
            const auto oldest = m_entries.find(m_order.front());
            m_bytes -= Cost(oldest->first, *oldest->second);
            m_entries.erase(oldest);
            m_order.pop_front();
        }
        return tile;
    }

    std::atomic<uint64_t> coded{0};

private:
    // The command's data and the decode it may get (a solid tile's is not kept).
    static size_t Cost(const SharedKey& key, const SharedTile& tile)
    {
        const bool solid = tile.command.GetParamU8(kParamEncoding).value == kEncodingSolid;
        return size_t(tile.command.GetParam(kParamJpegData).length) + tile.command.GetParam(kParamJpegHeader).length +
               tile.command.GetParam(kParamPalette).length + 64 +
               (solid ? 0 : size_t(key.right - key.left) * size_t(key.bottom - key.top) * 4);
    }

    std::atomic<int64_t> m_encoders{0};
    std::mutex m_lock;
    std::unordered_map<SharedKey, std::shared_ptr<SharedTile>, SharedKeyHash> m_entries;
    std::deque<SharedKey> m_order;
    size_t m_bytes = 0;
};

// The threads that help the encoders of the process, one call at a time: a call that finds the
// pool taken codes on its own thread alone, so that however many sessions code at once, the
// process holds no more than these threads and no queue of work.
class HelperPool {
public:
    static constexpr uint32_t kThreads = DesktopTileEncoder::kMaxThreads - 1;

    static HelperPool& Instance()
    {
        static HelperPool pool;
        return pool;
    }

    ~HelperPool()
    {
        {
            std::lock_guard held(m_lock);
            m_stop = true;
        }
        m_start.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    // work(0) on the calling thread, and work(1) … work(helpers) on threads of the pool unless
    // another call has it; returns once all are done, with the first exception any of them threw.
    void Run(uint32_t helpers, const std::function<void(uint32_t slot)>& work)
    {
        helpers = std::min(helpers, kThreads);
        std::unique_lock job(m_jobLock, std::try_to_lock);
        if (helpers == 0 || !job.owns_lock()) {
            work(0);
            return;
        }
        {
            std::lock_guard held(m_lock);
            while (m_threads.size() < helpers)
                m_threads.emplace_back([this, slot = uint32_t(m_threads.size()) + 1] { Serve(slot); });
            m_work = &work;
            m_helpers = helpers;
            m_busy = helpers;
            m_failure = nullptr;
            ++m_job;
        }
        m_start.notify_all();
        std::exception_ptr failure;
        try {
            work(0);
        } catch (...) {
            failure = std::current_exception();
        }
        std::unique_lock held(m_lock);
        m_finished.wait(held, [this] { return m_busy == 0; });
        m_work = nullptr;
        if (!failure)
            failure = m_failure;
        held.unlock();
        if (failure)
            std::rethrow_exception(failure);
    }

    uint32_t ThreadCount()
    {
        std::lock_guard held(m_lock);
        return uint32_t(m_threads.size());
    }

private:
    HelperPool() = default;

    void Serve(uint32_t slot)
    {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(uint32_t)>* work = nullptr;
            {
                std::unique_lock held(m_lock);
                m_start.wait(held, [&] { return m_stop || m_job != seen; });
                if (m_stop)
                    return;
                seen = m_job;
                if (slot > m_helpers)
                    continue;
                work = m_work;
            }
            std::exception_ptr failure;
            try {
                (*work)(slot);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard held(m_lock);
                if (failure && !m_failure)
                    m_failure = failure;
                --m_busy;
            }
            m_finished.notify_all();
        }
    }

    // Held by the call that has the pool.
    std::mutex m_jobLock;
    std::mutex m_lock;
    std::condition_variable m_start;
    std::condition_variable m_finished;
    std::vector<std::thread> m_threads;
    const std::function<void(uint32_t)>* m_work = nullptr;
    uint32_t m_helpers = 0;
    uint32_t m_busy = 0;
    uint64_t m_job = 0;
    bool m_stop = false;
    std::exception_ptr m_failure;
};

} // namespace
} // namespace desktoptileencoder

namespace dte = desktoptileencoder;

// What one thread codes with: its colour table, the tile encoder that analyses with it, its
// coders and their buffers.
struct DesktopTileEncoder::Coder {
    Coder(const CTileArray& grid, std::shared_ptr<CColorHash> table)
        : hash(table), tile(std::make_shared<dte::MovableTileEncoder>(std::move(table))), kinds(grid)
    {
        jpeg.samplingType = dte::kSampling444;
    }

    CTileEncoder& EncoderOf(const CTileArray& grid, unsigned short index)
    {
        tile->MoveTo(*grid.GetTile(index));
        return *tile;
    }

    std::shared_ptr<CColorHash> hash;
    std::shared_ptr<dte::MovableTileEncoder> tile;
    TileKindCoder kinds;
    CJPEGCompressor jpeg{false};
    // Made with the coder's first JPEG tile: the coders of the pool's slots code only while their
    // session has the pool.
    ResizableBuffer jpegOutput;
};

bool SharedTile::DrawDecode(CBitmapBuffer& bitmap, const CRect& tile, std::optional<uint32_t>& share) const
{
    std::lock_guard held(m_lock);
    const size_t rowBytes = size_t(tile.Width()) * 4;
    if (m_decoded.size() != rowBytes * size_t(tile.Height()) || m_decoded.empty())
        return false;
    for (int32_t y = tile.top; y < tile.bottom; ++y)
        std::memcpy(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(tile.left) * 4,
                    m_decoded.data() + size_t(y - tile.top) * rowBytes, rowBytes);
    // The share moves the tile's sum past the rest of the screen: it holds for one size only.
    share = m_shareWidth == bitmap.GetWidth() && m_shareHeight == bitmap.GetHeight() ? m_share : std::nullopt;
    return true;
}

void SharedTile::PublishDecode(const CBitmapBuffer& bitmap, const CRect& tile, std::optional<uint32_t> share)
{
    std::lock_guard held(m_lock);
    if (!m_decoded.empty())
        return;
    const size_t rowBytes = size_t(tile.Width()) * 4;
    m_decoded.resize(rowBytes * size_t(tile.Height()));
    for (int32_t y = tile.top; y < tile.bottom; ++y)
        std::memcpy(m_decoded.data() + size_t(y - tile.top) * rowBytes,
                    bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(tile.left) * 4, rowBytes);
    m_share = share;
    m_shareWidth = bitmap.GetWidth();
    m_shareHeight = bitmap.GetHeight();
}

uint64_t DesktopTileEncoder::GetTileImagesCoded() { return dte::SharedTiles::Instance().coded.load(); }

uint32_t DesktopTileEncoder::DefaultThreadCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (processors <= 0)
        processors = int(std::thread::hardware_concurrency());
    return std::clamp<uint32_t>(uint32_t(std::max(processors, 1)), 1, kMaxThreads);
}

std::unique_ptr<DesktopTileEncoder> DesktopTileEncoder::Create(int32_t tileSize, int32_t width, int32_t height,
                                                               uint32_t threads)
{
    if (!IsValidGrid(tileSize, width, height)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DesktopTileEncoder::Create(): no grid for tile size %1% and screen %2% x %3%") %
                   tileSize % width % height);
        return nullptr;
    }
    return std::unique_ptr<DesktopTileEncoder>(new DesktopTileEncoder(
        tileSize, width, height, (width - 1) / tileSize + 1, (height - 1) / tileSize + 1, threads));
}

DesktopTileEncoder::DesktopTileEncoder(int32_t tileSize, int32_t width, int32_t height, int32_t columns, int32_t rows,
                                       uint32_t threads)
    : CTileArray(dte::GridFactory(), tileSize, width, height, 32, columns, rows, nullptr, nullptr)
{
    const uint32_t count = std::clamp<uint32_t>(threads, 1, kMaxThreads);
    for (uint32_t i = 0; i < count; ++i)
        m_coders.push_back(std::make_unique<Coder>(*this, std::make_shared<CColorHash>()));
    dte::SharedTiles::Instance().Join();
}

uint32_t DesktopTileEncoder::GetPoolThreadCount() { return dte::HelperPool::Instance().ThreadCount(); }

DesktopTileEncoder::~DesktopTileEncoder() { dte::SharedTiles::Instance().Leave(); }

void DesktopTileEncoder::EncodeTiles(const rdhelper::BCommand& trigger, const std::shared_ptr<CBitmapBuffer>& screen,
                                     std::vector<rdhelper::BCommand>& output)
{
    EncodeTiles(trigger, screen, [&output](rdhelper::BCommand& command) {
        output.push_back(std::move(command));
        return true;
    });
}

bool DesktopTileEncoder::EncodeTiles(const rdhelper::BCommand& trigger, const std::shared_ptr<CBitmapBuffer>& screen,
                                     const Sink& sink)
{
    if (!screen || screen->GetBitsPerPixel() != 32 || !screen->GetData()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DesktopTileEncoder::EncodeTiles(): invalid screen bpp = %1%") %
                   (screen ? screen->GetBitsPerPixel() : 0));
        return true;
    }
    const std::vector<unsigned short> list = ReadTileList(trigger);
    if (list.empty())
        return true;
    const auto generation = trigger.GetParamU32(dte::kParamGeneration);
    m_list = &list;
    m_screen = screen.get();
    m_hasGeneration = generation.length == 4;
    m_generation = generation.value;
    m_results.assign(list.size(), rdhelper::BCommand());
    m_coded = std::make_unique<std::atomic<bool>[]>(list.size());
    m_shared.assign(list.size(), nullptr);
    m_sink = &sink;
    m_handedOn = 0;
    m_sinkFailed = false;
    m_next = 0;
    struct Done {
        DesktopTileEncoder& encoder;
        ~Done()
        {
            encoder.m_list = nullptr;
            encoder.m_screen = nullptr;
            encoder.m_sink = nullptr;
            // A whole frame's worth of places is not kept between frames: each session holds an
            // encoder, and most frames carry a few tiles.
            encoder.m_results = std::vector<rdhelper::BCommand>();
            encoder.m_coded.reset();
            encoder.m_shared = std::vector<std::shared_ptr<SharedTile>>();
            encoder.m_handedShared.reset();
        }
    } done{*this};
    // A list of one tile is not worth waking anyone.
    const uint32_t helpers = list.size() > 1 ? uint32_t(m_coders.size()) - 1 : 0;
    dte::HelperPool::Instance().Run(helpers, [this](uint32_t slot) {
        try {
            CodeTiles(*m_coders[slot], slot == 0);
        } catch (...) {
            // The others stop at the end of the list.
            m_next = m_list->size();
            throw;
        }
    });
    HandOnReady();
    return !m_sinkFailed;
}

void DesktopTileEncoder::CodeTiles(Coder& coder, bool caller)
{
    const std::vector<unsigned short>& list = *m_list;
    for (size_t at = m_next.fetch_add(1); at < list.size(); at = m_next.fetch_add(1)) {
        m_results[at] = CodeTile(coder, list[at], m_shared[at]);
        m_coded[at].store(true, std::memory_order_release);
        if (caller)
            HandOnReady();
    }
}

void DesktopTileEncoder::HandOnReady()
{
    for (; !m_sinkFailed && m_handedOn < m_list->size() && m_coded[m_handedOn].load(std::memory_order_acquire);
         ++m_handedOn) {
        rdhelper::BCommand& command = m_results[m_handedOn];
        // A tile left out.
        if (command.GetType() == 0)
            continue;
        m_handedShared = m_shared[m_handedOn];
        const bool sent = (*m_sink)(command);
        m_handedShared.reset();
        if (!sent) {
            m_sinkFailed = true;
            // The others stop at the end of the list.
            m_next = m_list->size();
        }
    }
}

rdhelper::BCommand DesktopTileEncoder::CodeTile(Coder& coder, unsigned short index,
                                                std::shared_ptr<SharedTile>& shared)
{
    const CBitmapBuffer& screen = *m_screen;
    CTileEncoder& encoder = coder.EncoderOf(*this, index);
    const CRect& rect = encoder.GetRect();
    if (!dte::Inside(rect, screen))
        return {};
    // Another session's encoder may have coded these pixels already. A test's fault is this
    // encoder's own.
    dte::SharedTiles& tiles = dte::SharedTiles::Instance();
    std::optional<dte::SharedKey> key;
    if (tiles.Active() && !m_jpegFault) {
        key = dte::KeyOf(screen, rect, index, m_jpegQuality, m_hasGeneration);
        if ((shared = tiles.Find(*key))) {
            rdhelper::BCommand command = shared->command;
            if (m_hasGeneration && command.GetParamU8(dte::kParamEncoding).value != dte::kEncodingJpeg)
                command.SetParamU32(dte::kParamGeneration, m_generation);
            return command;
        }
    }
    encoder.ChooseTileKind(screen);
    if (encoder.kind != 5) {
        rdhelper::BCommand command(dte::kTypeScreenUpdate, dte::kClassScreen);
        if (m_hasGeneration)
            command.SetParamU32(dte::kParamGeneration, m_generation);
        if (!coder.kinds.EncodeSimpleTile(command, coder.tile, encoder.kind, screen, *coder.hash))
            return {};
        if (key)
            shared = tiles.Keep(*key, std::make_shared<SharedTile>(command));
        return command;
    }
    // The whole tile as one baseline image; its header (through the frame header, the size
    // zeroed) names the format and is the same for every tile.
    ResizableBuffer& image = coder.jpegOutput;
    image.Reserve(dte::kJpegOutputCapacity, 0);
    image.Clear();
    coder.jpeg.Write(screen.GetStride(), rect, 32, screen.GetData(), m_jpegQuality, image, false);
    if (m_jpegFault && m_jpegFault(index))
        image.Clear();
    int32_t headerLength = 0;
    if (image.GetLength())
        PatchJpegFrameHeader(image.GetData(), int32_t(image.GetLength()), nullptr, &headerLength);
    if (headerLength <= 0 || uint32_t(headerLength) >= image.GetLength()) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"DesktopTileEncoder: no JPEG image of tile %1%") % index);
        return {};
    }
    const uint32_t header = uint32_t(headerLength);
    rdhelper::BCommand command(dte::kTypeScreenUpdate, dte::kClassScreen);
    command.SetParamU8(dte::kParamEncoding, dte::kEncodingJpeg);
    command.SetParamU16(dte::kParamFirstTile, index);
    command.SetParamU32(dte::kParamJpegHeaderKey, JpegHeaderCache::ComputeKey(image.GetData(), header));
    command.SetParam(dte::kParamJpegHeader, image.GetData(), int32_t(header));
    command.SetParam(dte::kParamJpegData, image.GetData() + header, int32_t(image.GetLength() - header));
    tiles.coded.fetch_add(1, std::memory_order_relaxed);
    if (key)
        shared = tiles.Keep(*key, std::make_shared<SharedTile>(command));
    return command;
}

} // namespace rdshared
