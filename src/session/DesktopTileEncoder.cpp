#include "session/DesktopTileEncoder.h"

#include "core/Logging.h"
#include "session/CColorHash.h"
#include "session/CJPEGCompressor.h"
#include "session/CTileEncoder.h"
#include "session/JpegHeaderCache.h"
#include "session/PatchJpegFrameHeader.h"
#include "session/ResizableBuffer.h"
#include "session/TileKindCoder.h"

#include <boost/format.hpp>

#include <sched.h>

#include <algorithm>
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
    for (uint32_t i = 1; i < count; ++i)
        m_workers.emplace_back([this, coder = m_coders[i].get()] { RunWorker(*coder); });
}

DesktopTileEncoder::~DesktopTileEncoder()
{
    {
        std::lock_guard held(m_lock);
        m_stop = true;
    }
    m_start.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void DesktopTileEncoder::RunWorker(Coder& coder)
{
    uint64_t done = 0;
    for (;;) {
        {
            std::unique_lock held(m_lock);
            m_start.wait(held, [&] { return m_stop || m_job != done; });
            if (m_stop)
                return;
            done = m_job;
        }
        try {
            CodeTiles(coder);
        } catch (...) {
            std::lock_guard held(m_lock);
            if (!m_failure)
                m_failure = std::current_exception();
        }
        {
            std::lock_guard held(m_lock);
            --m_busyWorkers;
        }
        m_finished.notify_all();
    }
}

void DesktopTileEncoder::EncodeTiles(const rdhelper::BCommand& trigger, const std::shared_ptr<CBitmapBuffer>& screen,
                                     std::vector<rdhelper::BCommand>& output)
{
    if (!screen || screen->GetBitsPerPixel() != 32 || !screen->GetData()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DesktopTileEncoder::EncodeTiles(): invalid screen bpp = %1%") %
                   (screen ? screen->GetBitsPerPixel() : 0));
        return;
    }
    const std::vector<unsigned short> list = ReadTileList(trigger);
    if (list.empty())
        return;
    const auto generation = trigger.GetParamU32(dte::kParamGeneration);
    m_list = &list;
    m_screen = screen.get();
    m_hasGeneration = generation.length == 4;
    m_generation = generation.value;
    m_results.assign(list.size(), rdhelper::BCommand());
    m_next = 0;
    // A list of one tile is not worth waking anyone.
    const bool shared = !m_workers.empty() && list.size() > 1;
    if (shared) {
        {
            std::lock_guard held(m_lock);
            ++m_job;
            m_busyWorkers = uint32_t(m_workers.size());
            m_failure = nullptr;
        }
        m_start.notify_all();
    }
    std::exception_ptr failure;
    try {
        CodeTiles(*m_coders.front());
    } catch (...) {
        failure = std::current_exception();
        // The others stop at the end of the list.
        m_next = list.size();
    }
    if (shared) {
        std::unique_lock held(m_lock);
        m_finished.wait(held, [this] { return m_busyWorkers == 0; });
        if (!failure)
            failure = m_failure;
    }
    m_list = nullptr;
    m_screen = nullptr;
    if (failure)
        std::rethrow_exception(failure);
    for (rdhelper::BCommand& command : m_results)
        if (command.GetType() != 0)
            output.push_back(std::move(command));
    m_results.clear();
}

void DesktopTileEncoder::CodeTiles(Coder& coder)
{
    const std::vector<unsigned short>& list = *m_list;
    for (size_t at = m_next.fetch_add(1); at < list.size(); at = m_next.fetch_add(1))
        m_results[at] = CodeTile(coder, list[at]);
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
    coder.jpeg.Write(screen.GetStride(), rect, 32, screen.GetData(), kJpegQuality, image, false);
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
