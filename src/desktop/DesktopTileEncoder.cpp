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
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace rdshared {

namespace desktoptileencoder {
namespace {

constexpr uint8_t kTypeScreenUpdate = 2;
constexpr uint8_t kClassScreen = 4;
constexpr uint8_t kEncodingJpeg = 13;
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

// The grid's own tiles are worker 0's; they are analysed only by the thread that calls.
TileFactory GridFactory(const std::shared_ptr<CColorHash>& colorHash)
{
    return [colorHash](const CRect& rect, unsigned short index, const std::shared_ptr<JpegHeaderCache>&) {
        return std::static_pointer_cast<CTile>(std::make_shared<CTileEncoder>(rect, index, colorHash));
    };
}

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

// What one thread codes with: its colour table, the tile encoders that analyse with it (made as
// the thread first meets a tile), its coders and their buffers.
struct DesktopTileEncoder::Coder {
    Coder(const CTileArray& grid, std::shared_ptr<CColorHash> table) : hash(std::move(table)), kinds(grid)
    {
        jpeg.samplingType = dte::kSampling444;
        encoders.resize(grid.GetTileCount());
    }

    CTileEncoder& EncoderOf(const CTileArray& grid, unsigned short index)
    {
        std::shared_ptr<CTileEncoder>& encoder = encoders[index];
        if (!encoder)
            encoder = std::make_shared<CTileEncoder>(grid.GetTile(index)->GetRect(), index, hash);
        return *encoder;
    }

    std::shared_ptr<CColorHash> hash;
    std::vector<std::shared_ptr<CTileEncoder>> encoders;
    TileKindCoder kinds;
    CJPEGCompressor jpeg{false};
    ResizableBuffer jpegOutput{dte::kJpegOutputCapacity};
};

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
    : DesktopTileEncoder(tileSize, width, height, columns, rows, threads, std::make_shared<CColorHash>())
{
}

DesktopTileEncoder::DesktopTileEncoder(int32_t tileSize, int32_t width, int32_t height, int32_t columns, int32_t rows,
                                       uint32_t threads, std::shared_ptr<CColorHash> gridHash)
    : CTileArray(dte::GridFactory(gridHash), tileSize, width, height, 32, columns, rows, nullptr, nullptr)
{
    const uint32_t count = std::clamp<uint32_t>(threads, 1, kMaxThreads);
    m_coders.push_back(std::make_unique<Coder>(*this, gridHash));
    for (size_t i = 0; i < m_tiles.size(); ++i)
        m_coders.front()->encoders[i] = std::static_pointer_cast<CTileEncoder>(m_tiles[i]);
    for (uint32_t i = 1; i < count; ++i)
        m_coders.push_back(std::make_unique<Coder>(*this, std::make_shared<CColorHash>()));
}

uint32_t DesktopTileEncoder::GetPoolThreadCount() { return dte::HelperPool::Instance().ThreadCount(); }

DesktopTileEncoder::~DesktopTileEncoder() = default;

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
            encoder.m_results.clear();
            encoder.m_coded.reset();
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
        m_results[at] = CodeTile(coder, list[at]);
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
        if (!(*m_sink)(command)) {
            m_sinkFailed = true;
            // The others stop at the end of the list.
            m_next = m_list->size();
        }
    }
}

rdhelper::BCommand DesktopTileEncoder::CodeTile(Coder& coder, unsigned short index)
{
    const CBitmapBuffer& screen = *m_screen;
    CTileEncoder& encoder = coder.EncoderOf(*this, index);
    const CRect& rect = encoder.GetRect();
    if (!dte::Inside(rect, screen))
        return {};
    encoder.ChooseTileKind(screen);
    if (encoder.kind != 5) {
        rdhelper::BCommand command(dte::kTypeScreenUpdate, dte::kClassScreen);
        if (m_hasGeneration)
            command.SetParamU32(dte::kParamGeneration, m_generation);
        if (!coder.kinds.EncodeSimpleTile(command, coder.encoders[index], encoder.kind, screen, *coder.hash))
            return {};
        return command;
    }
    // The whole tile as one baseline image; its header (through the frame header, the size
    // zeroed) names the format and is the same for every tile.
    ResizableBuffer& image = coder.jpegOutput;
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
    return command;
}

} // namespace rdshared
