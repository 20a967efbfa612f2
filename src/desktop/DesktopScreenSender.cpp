#include "desktop/DesktopScreenSender.h"

#include "core/Logging.h"
#include "screen/CTileArray.h"
#include "screen/CTileArrayDecoder.h"
#include "desktop/DesktopTileEncoder.h"
#include "screen/FrameChecksum.h"
#include "screen/JpegHeaderCache.h"

#include <boost/format.hpp>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace rdshared {

using rdhelper::BCommand;

namespace desktopscreensender {

// Display parameters as the controlling side's remote desktop reads them.
constexpr uint8_t kTypeDisplayParams = 1;
constexpr uint8_t kTypeInfo = 7;
constexpr uint8_t kParamWidth = 0;
constexpr uint8_t kParamHeight = 1;
constexpr uint8_t kParamBitsPerPixel = 2;
constexpr uint8_t kParamMonitorCount = 3;
constexpr uint8_t kParamSingleWindow = 4;
constexpr uint8_t kParamQuality = 6;
constexpr uint8_t kParamCurrentMonitor = 7;
constexpr uint8_t kParamOriginX = 9;
constexpr uint8_t kParamOriginY = 10;
constexpr uint8_t kParamTileSize = 12;
constexpr uint8_t kParamUpdateStreamId = 14;
constexpr uint8_t kParamNativeWidth = 25;
constexpr uint8_t kParamNativeHeight = 26;
// The tile-array update that names the tiles of a frame.
constexpr uint8_t kEncodingTileList = 16;
// The tile encodings a frame's commands carry, by the names the frame's log line gives them.
struct TileKind {
    uint8_t encoding;
    const wchar_t* name;
};
constexpr TileKind kTileKinds[] = {{10, L"solid"}, {11, L"two-colour"}, {12, L"palette"}, {20, L"planar"}, {13, L"jpeg"}};
constexpr uint8_t kEncodingJpeg = 13;
constexpr uint8_t kEncodingSolid = 10;
// The fourth byte of a pixel is padding: the capture and the decoder may set it differently.
constexpr uint64_t kColourBits = 0x00FFFFFF00FFFFFFull;

// Whether the rows of the tile hold the same colours in both bitmaps (of one size).
bool SameColours(const CBitmapBuffer& a, const CBitmapBuffer& b, const CRect& tile)
{
    const std::size_t pixels = std::size_t(tile.Width());
    for (int32_t y = tile.top; y < tile.bottom; ++y) {
        const uint8_t* left = a.GetData() + std::size_t(y) * a.GetStride() + std::size_t(tile.left) * 4;
        const uint8_t* right = b.GetData() + std::size_t(y) * b.GetStride() + std::size_t(tile.left) * 4;
        uint64_t difference = 0;
        std::size_t x = 0;
        for (; x + 2 <= pixels; x += 2) {
            uint64_t l, r;
            std::memcpy(&l, left + 4 * x, 8);
            std::memcpy(&r, right + 4 * x, 8);
            difference |= l ^ r;
        }
        for (; x < pixels; ++x) {
            uint32_t l, r;
            std::memcpy(&l, left + 4 * x, 4);
            std::memcpy(&r, right + 4 * x, 4);
            difference |= uint64_t(l ^ r);
        }
        if ((difference & kColourBits) != 0)
            return false;
    }
    return true;
}

// A 64-bit hash of the tile's colours: two multiply-rotate lanes over pairs of pixels, folded.
uint64_t TileHash(const CBitmapBuffer& screen, const CRect& tile)
{
    constexpr uint64_t kOdd1 = 0x9E3779B97F4A7C15ull, kOdd2 = 0xC2B2AE3D27D4EB4Full;
    const auto rotate = [](uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); };
    uint64_t h1 = kOdd1 ^ uint64_t(tile.Width()), h2 = kOdd2 ^ uint64_t(tile.Height());
    const std::size_t pixels = std::size_t(tile.Width());
    for (int32_t y = tile.top; y < tile.bottom; ++y) {
        const uint8_t* row = screen.GetData() + std::size_t(y) * screen.GetStride() + std::size_t(tile.left) * 4;
        std::size_t x = 0;
        for (; x + 4 <= pixels; x += 4) {
            uint64_t a, b;
            std::memcpy(&a, row + 4 * x, 8);
            std::memcpy(&b, row + 4 * x + 8, 8);
            h1 = rotate((h1 ^ (a & kColourBits)) * kOdd1, 29);
            h2 = rotate((h2 ^ (b & kColourBits)) * kOdd2, 31);
        }
        for (; x < pixels; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + 4 * x, 4);
            h1 = rotate((h1 ^ (pixel & 0x00FFFFFFu)) * kOdd1, 29);
        }
    }
    uint64_t h = h1 ^ rotate(h2, 17);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

std::shared_ptr<CBitmapBuffer> ZeroedBitmap(uint32_t width, uint32_t height)
{
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, DesktopScreenSender::kBitsPerPixel);
    if (!bitmap->GetData())
        return nullptr;
    std::memset(bitmap->GetData(), 0, bitmap->GetByteSize());
    return bitmap;
}

} // namespace desktopscreensender

namespace dss = desktopscreensender;

std::unique_ptr<DesktopScreenSender> DesktopScreenSender::Create(uint32_t width, uint32_t height,
                                                                 uint32_t updateStream, Capture capture)
{
    return Make(width, height, updateStream, std::move(capture), {});
}

std::unique_ptr<DesktopScreenSender> DesktopScreenSender::CreateShared(uint32_t width, uint32_t height,
                                                                       uint32_t updateStream, SharedCapture capture)
{
    return Make(width, height, updateStream, {}, std::move(capture));
}

std::unique_ptr<DesktopScreenSender> DesktopScreenSender::Make(uint32_t width, uint32_t height, uint32_t updateStream,
                                                               Capture capture, SharedCapture sharedCapture)
{
    if (!CTileArray::IsValidGrid(kTileSize, int32_t(width), int32_t(height))) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DesktopScreenSender: no tile grid for a screen of %1%x%2%") % width % height);
        return nullptr;
    }
    const bool shared = !capture && sharedCapture;
    std::unique_ptr<DesktopScreenSender> sender(
        new DesktopScreenSender(width, height, updateStream, std::move(capture), std::move(sharedCapture)));
    if ((!shared && !sender->m_screen) || !sender->m_decoded || !sender->m_encoder ||
        !sender->m_decoder.GetTileArrayDecoder()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DesktopScreenSender: no bitmaps for a screen of %1%x%2%") % width % height);
        return nullptr;
    }
    return sender;
}

DesktopScreenSender::DesktopScreenSender(uint32_t width, uint32_t height, uint32_t updateStream, Capture capture,
                                         SharedCapture sharedCapture)
    : m_width(width), m_height(height), m_updateStream(updateStream), m_capture(std::move(capture)),
      m_sharedCapture(std::move(sharedCapture)),
      m_screen(m_capture || !m_sharedCapture ? dss::ZeroedBitmap(width, height)
                                             : std::make_shared<CBitmapBuffer>(0, 0, kBitsPerPixel)),
      m_decoded(dss::ZeroedBitmap(width, height)), m_decodedCrc(width, height, kBitsPerPixel, uint32_t(kTileSize))
{
    m_encoder = DesktopTileEncoder::Create(kTileSize, int32_t(width), int32_t(height));
    if (m_encoder) {
        m_unsent.assign(m_encoder->GetTileCount(), false);
        m_jpegSent.assign(m_encoder->GetTileCount(), false);
        m_sentHash.assign(m_encoder->GetTileCount(), 0);
    }
    m_quality.QualityMode = 0;
    m_quality.BppSelected = kBitsPerPixel;
    m_quality.TrueColorQuality = uint32_t(DesktopTileEncoder::kJpegQuality);
    const CCacheSet& caches = m_decoder.GetCacheSet();
    auto tiles = CTileArrayDecoder::Create(kTileSize, int32_t(width), int32_t(height), int32_t(kBitsPerPixel),
                                           caches.GetTileCache(), caches.GetJpegHeaderCache());
    // Each JPEG tile this side sends is a whole image in one command.
    if (tiles)
        tiles->SetReleaseWholeImageDecompressors(true);
    m_decoder.SetTileArrayDecoder(std::move(tiles));
}

bool DesktopScreenSender::TakeInfo(const BCommand& info)
{
    if (info.GetType() != dss::kTypeInfo || info.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
        return false;
    TQualitySettingsStruct quality = m_quality;
    quality.ReadFromInfo(info);
    return ApplyQuality(quality);
}

bool DesktopScreenSender::ApplyQuality(const TQualitySettingsStruct& quality)
{
    TQualitySettingsStruct next = quality;
    // The tiles are coded at 32 bits: a grid of another depth has other colour formats on the
    // wire, which this coder does not write, so the depth announced stays.
    next.BppSelected = kBitsPerPixel;
    if (quality.TrueColorQuality == 0 || quality.TrueColorQuality > 100)
        next.TrueColorQuality = m_quality.TrueColorQuality;
    const bool changed =
        next.QualityMode != m_quality.QualityMode || next.TrueColorQuality != m_quality.TrueColorQuality;
    m_quality = next;
    if (!changed)
        return false;
    m_encoder->SetJpegQuality(int32_t(m_quality.TrueColorQuality));
    RD_LOG_LIMITED(m_log, L"quality", rdhelper::LogLevel::Info,
                   boost::wformat(L"DesktopScreenSender: quality mode %1%, quality %2% (%3% bits per pixel asked, "
                                  L"%4% sent)") %
                       m_quality.QualityMode % m_quality.TrueColorQuality % quality.BppSelected % kBitsPerPixel);
    return true;
}

// A frame sent last still gets its lines; nothing of its check may end the process from here.
DesktopScreenSender::~DesktopScreenSender()
{
    try {
        CompleteFrame();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"DesktopScreenSender: the last frame's check", e);
    } catch (...) {
    }
}

BCommand DesktopScreenSender::MakeDisplayParams() const
{
    BCommand command(dss::kTypeDisplayParams, BCommand::ClassSession);
    command.SetParamU32(dss::kParamWidth, m_width);
    command.SetParamU32(dss::kParamHeight, m_height);
    command.SetParamU32(dss::kParamBitsPerPixel, kBitsPerPixel);
    command.SetParamU32(dss::kParamMonitorCount, m_monitors.count);
    command.SetParamBool(dss::kParamSingleWindow, false);
    // The partner takes its picture quality from here, as it stands when the screen starts.
    command.SetParamU32(dss::kParamQuality, m_quality.TrueColorQuality);
    command.SetParamInt32(dss::kParamCurrentMonitor, m_monitors.shown);
    command.SetParamInt32(dss::kParamOriginX, m_monitors.originX);
    command.SetParamInt32(dss::kParamOriginY, m_monitors.originY);
    command.SetParamInt32(dss::kParamTileSize, kTileSize);
    command.SetParamU32(dss::kParamUpdateStreamId, m_updateStream);
    command.SetParamU32(dss::kParamNativeWidth, m_width);
    command.SetParamU32(dss::kParamNativeHeight, m_height);
    return command;
}

std::unique_ptr<DesktopScreenSender> DesktopScreenSender::Resized(uint32_t width, uint32_t height) const
{
    std::unique_ptr<DesktopScreenSender> next = Make(width, height, m_updateStream, m_capture, m_sharedCapture);
    if (!next)
        return nullptr;
    next->m_quality = m_quality;
    next->m_encoder->SetJpegQuality(int32_t(m_quality.TrueColorQuality));
    next->m_monitors = m_monitors;
    // The partner acknowledges by frame number: the numbers go on, and its reply to the frame
    // this sender sent last frees the new one's first.
    next->m_frame = m_frame;
    next->m_awaitingFrame = m_awaitingFrame;
    return next;
}

CRect DesktopScreenSender::TileRect(unsigned short index) const { return m_encoder->GetTile(index)->GetRect(); }

bool DesktopScreenSender::TileChanged(const CBitmapBuffer& screen, unsigned short index) const
{
    const CRect tile = TileRect(index);
    // The decode of a JPEG tile differs from the pixels it was coded from.
    if (m_jpegSent[index])
        return dss::TileHash(screen, tile) != m_sentHash[index];
    return !dss::SameColours(screen, *m_decoded, tile);
}

std::vector<unsigned short> DesktopScreenSender::TouchedTiles(const std::vector<CRect>& rectangles) const
{
    std::vector<unsigned short> tiles;
    for (const CRect& rect : rectangles) {
        const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
        const int32_t right = std::min(rect.right, int32_t(m_width)), bottom = std::min(rect.bottom, int32_t(m_height));
        if (left >= right || top >= bottom)
            continue;
        for (int32_t row = top / kTileSize; row <= (bottom - 1) / kTileSize; ++row)
            for (int32_t column = left / kTileSize; column <= (right - 1) / kTileSize; ++column)
                tiles.push_back(static_cast<unsigned short>(row * m_encoder->GetColumns() + column));
    }
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    return tiles;
}

std::vector<BCommand> DesktopScreenSender::NextUpdate()
{
    std::vector<BCommand> commands;
    SendNextUpdate([&commands](BCommand& command) {
        commands.push_back(command);
        return true;
    });
    CompleteFrame();
    return commands;
}

bool DesktopScreenSender::SendNextUpdate(const Sink& sink)
{
    if (AwaitingReply() || (!m_capture && !m_sharedCapture))
        return true;
    // The comparison below needs the last frame's decode.
    CompleteFrame();
    ScreenRefresh refreshed;
    // Held until the frame is coded: a shared picture stays as it is meanwhile.
    std::shared_ptr<CBitmapBuffer> screen;
    if (m_capture) {
        if (m_capture(*m_screen, refreshed))
            screen = m_screen;
    } else {
        screen = m_sharedCapture(refreshed);
        if (screen && (screen->GetWidth() != m_width || screen->GetHeight() != m_height || !screen->GetData()))
            screen = nullptr;
    }
    if (!screen) {
        m_compareWhole = true;
        return true;
    }

    // Outside the refreshed rectangles the screen is as the last capture left it, and there the
    // last frame left the partner's picture as it.
    std::vector<unsigned short> candidates;
    if (refreshed.whole || m_compareWhole || !m_hasPrevious) {
        candidates.resize(m_encoder->GetTileCount());
        for (std::size_t index = 0; index < candidates.size(); ++index)
            candidates[index] = static_cast<unsigned short>(index);
    } else {
        candidates = TouchedTiles(refreshed.rectangles);
        // Tiles the last frames could not send are owed wherever the changes lie.
        for (std::size_t index = 0; index < m_unsent.size(); ++index)
            if (m_unsent[index])
                candidates.push_back(static_cast<unsigned short>(index));
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    m_compareWhole = false;
    std::vector<unsigned short> changed;
    for (const unsigned short index : candidates)
        if (!m_hasPrevious || m_unsent[index] || TileChanged(*screen, index))
            changed.push_back(index);
    if (changed.empty())
        return true;

    ++m_frame;
    if (!m_hasPrevious)
        m_wholeFrame = m_frame;
    m_hasPrevious = true;
    m_lastTiles = std::move(changed);
    m_awaitingFrame = m_frame;
    // Each tile goes on as soon as it is coded, so that the partner decodes the first while the
    // next are coded. A copy for CompleteFrame: the sink may add its routing to the command. A
    // JPEG tile's hash is taken now, while the picture is the one it was coded from.
    m_pendingHashes.clear();
    const auto pass = [this, &sink, &screen](BCommand& command) {
        if (command.GetParamU8(CScreenUpdateDecompressor::kParamEncoding).value == dss::kEncodingJpeg)
            for (const unsigned short index : m_encoder->ReadTileList(command))
                if (index < m_sentHash.size())
                    m_pendingHashes.emplace_back(index, dss::TileHash(*screen, TileRect(index)));
        m_incomplete.push_back(command);
        m_incompleteShared.push_back(m_encoder->GetHandedShared());
        return sink(command);
    };
    BCommand trigger(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    trigger.SetParamU8(CScreenUpdateDecompressor::kParamEncoding, dss::kEncodingTileList);
    trigger.SetParamU32(CScreenUpdateDecompressor::kParamGeneration, m_updateStream);
    CTileArray::WriteTileList(trigger, m_lastTiles);
    if (!m_encoder->EncodeTiles(trigger, screen, pass))
        return false;
    BCommand request(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    request.SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, m_frame);
    request.SetParamU32(CScreenUpdateDecompressor::kParamGeneration, m_updateStream);
    return pass(request);
}

void DesktopScreenSender::CompleteFrame()
{
    if (m_incomplete.empty())
        return;
    const std::vector<BCommand> commands = std::move(m_incomplete);
    const std::vector<std::shared_ptr<SharedTile>> shared = std::move(m_incompleteShared);
    m_incomplete.clear();
    m_incompleteShared.clear();
    LogFrame(commands);
    std::vector<bool> sent(m_unsent.size(), false);
    for (std::size_t at = 0; at < commands.size(); ++at) {
        const BCommand& command = commands[at];
        // A solid tile is no dearer to fill than to copy.
        const bool share = at < shared.size() && shared[at] &&
                           command.GetParamU8(CScreenUpdateDecompressor::kParamEncoding).value != dss::kEncodingSolid;
        const std::vector<unsigned short> tiles = share ? m_encoder->ReadTileList(command) : std::vector<unsigned short>();
        if (tiles.size() == 1 && tiles.front() < sent.size()) {
            // The same bytes decode to the same pixels: one decode serves every session.
            // So does the tile's share of the frame's sum.
            const unsigned short index = tiles.front();
            const CRect rect = TileRect(index);
            std::optional<uint32_t> share;
            if (shared[at]->DrawDecode(*m_decoded, rect, share)) {
                if (share)
                    m_decodedCrc.TakeTile(index, *share);
                else
                    m_decodedCrc.Mark(rect);
            } else {
                DecodeOwn(command);
                shared[at]->PublishDecode(*m_decoded, rect, m_decodedCrc.SumTile(*m_decoded, index));
            }
        } else {
            DecodeOwn(command);
        }
        const uint8_t encoding = command.GetParamU8(CScreenUpdateDecompressor::kParamEncoding).value;
        if (std::any_of(std::begin(dss::kTileKinds), std::end(dss::kTileKinds),
                        [encoding](const dss::TileKind& kind) { return kind.encoding == encoding; }))
            for (const unsigned short index : m_encoder->ReadTileList(command))
                if (index < sent.size())
                    sent[index] = true;
    }
    // A tile whose coding failed keeps the picture the partner has of it, and is owed; a tile that
    // went lossless is compared with the decode from now on, a JPEG one by its hash.
    for (const unsigned short index : m_lastTiles) {
        m_unsent[index] = !sent[index];
        if (!m_unsent[index])
            m_jpegSent[index] = false;
    }
    for (const auto& [index, hash] : m_pendingHashes)
        if (sent[index]) {
            m_jpegSent[index] = true;
            m_sentHash[index] = hash;
        }
    m_pendingHashes.clear();
}

void DesktopScreenSender::LogFrame(const std::vector<BCommand>& commands)
{
    std::wstring kinds;
    std::size_t tiles = 0;
    for (const dss::TileKind& kind : dss::kTileKinds) {
        std::wstring indexes;
        for (const BCommand& command : commands) {
            if (command.GetParamU8(CScreenUpdateDecompressor::kParamEncoding).value != kind.encoding)
                continue;
            for (const unsigned short index : m_encoder->ReadTileList(command)) {
                indexes += (indexes.empty() ? L"" : L",") + std::to_wstring(index);
                ++tiles;
            }
        }
        kinds += L" " + std::wstring(kind.name) + L"=" + (indexes.empty() ? L"-" : indexes);
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"DesktopScreenSender: frame %1% sent as a tile-array update of "
                                                    L"%2% tiles:%3%") %
                                         m_frame % tiles % kinds);
}

void DesktopScreenSender::DecodeOwn(const BCommand& command)
{
    if (m_decoder.DecompressScreenUpdate(command, m_decoded, m_decodedCrc.Watch(command), true))
        RD_LOG(rdhelper::LogLevel::Info,
               DecodedFrameText(command.GetParamU32(CScreenUpdateDecompressor::kParamAcknowledge).value, *m_decoded,
                                m_decodedCrc.Crc(*m_decoded)));
}

bool DesktopScreenSender::TakeReply(const BCommand& reply)
{
    if (reply.GetType() != CScreenUpdateDecompressor::kTypeUpdateReply || m_awaitingFrame == 0)
        return false;
    const auto frame = reply.GetParamU32(CScreenUpdateDecompressor::kReplyAcknowledge);
    if (frame.length != 4 || frame.value != m_awaitingFrame)
        return false;
    m_awaitingFrame = 0;
    if (frame.value == m_wholeFrame) {
        m_wholeFrame = 0;
        // A whole frame's coded commands, their copies on the way and its decode's scratch have
        // come and gone by now, and their pages lie free among the blocks still held, which the
        // allocator does not give back on its own. Whole frames are rare: a partner that joins, a
        // new screen size.
        malloc_trim(0);
    }
    return true;
}

} // namespace rdshared
