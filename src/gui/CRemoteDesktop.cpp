#include "gui/CRemoteDesktop.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/DecodedFrameFile.h"
#include "platform/MonotonicClock.h"
#include "session/CMonitorInfo.h"
#include "session/CPseudoSocket.h"
#include "session/CTileArrayDecoder.h"
#include "session/DisplayMode.h"
#include "session/FrameChecksum.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;

namespace {

constexpr uint32_t kRowAlignment = 64;

bool IsBitmapDepth(uint32_t bitsPerPixel)
{
    return bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

// The partner chooses every number here: nothing is allocated for a screen that is larger than
// any real one, whose bitmap would not fit the buffer's 32-bit size, or whose grid does not fit.
// The bytes of the bitmap with its aligned rows.
uint64_t ScreenBytes(uint32_t width, uint32_t height, uint32_t depth)
{
    return (uint64_t(width) * depth / 8 + kRowAlignment - 1) / kRowAlignment * kRowAlignment * height;
}

bool IsAcceptableScreen(uint32_t width, uint32_t height, uint32_t depth, int32_t tileSize)
{
    if (width == 0 || height == 0 || width > CRemoteDesktop::kMaxScreenSide ||
        height > CRemoteDesktop::kMaxScreenSide || !IsBitmapDepth(depth))
        return false;
    if (ScreenBytes(width, height, depth) > UINT32_MAX)
        return false;
    return tileSize <= 0 || rdshared::CTileArray::IsValidGrid(tileSize, int32_t(width), int32_t(height));
}

std::vector<uint32_t> ReadPalette(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(CRemoteDesktop::kParamPalette);
    std::vector<uint32_t> palette(bytes.length / 4);
    if (!palette.empty())
        std::memcpy(palette.data(), bytes.data.get(), palette.size() * 4);
    return palette;
}

} // namespace

std::shared_ptr<CRemoteDesktop> CRemoteDesktop::Create(uint32_t streamId, const rdhelper::ParticipantIdentifier& partner,
                                                       std::weak_ptr<rdshared::CGeneralSocket> socket)
{
    return std::shared_ptr<CRemoteDesktop>(new CRemoteDesktop(streamId, partner, std::move(socket)));
}

CRemoteDesktop::CRemoteDesktop(uint32_t streamId, const rdhelper::ParticipantIdentifier& partner,
                               std::weak_ptr<rdshared::CGeneralSocket> socket)
    : m_streamId(streamId), m_partner(partner), m_socket(std::move(socket)),
      m_log([streamId] { return L"CRemoteDesktop[" + std::to_wstring(streamId) + L"]"; }, kLogLinesPerWindow)
{
}

CRemoteDesktop::~CRemoteDesktop() = default;

void CRemoteDesktop::ProcessCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    switch (command->GetType()) {
    case kTypeDisplayParams:
    case kTypeDisplayParamsAlternate:
        Received_DisplayParams(*command);
        break;
    case rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate:
    case rdshared::CScreenUpdateDecompressor::kTypeScreenUpdateAlternate:
        Received_Update(*command);
        break;
    case kTypeCacheControl:
        Received_CacheCommand(*command);
        break;
    default:
        break;
    }
}

bool CRemoteDesktop::Received_DisplayParams(const BCommand& command)
{
    const uint32_t width = command.GetParamU32(kParamWidth).value;
    const uint32_t height = command.GetParamU32(kParamHeight).value;
    const uint32_t bitsPerPixel = command.GetParamU32(kParamBitsPerPixel).value;
    const int32_t tileSize = command.GetParamInt32(kParamTileSize).value;
    // Tiles are always decoded into 32-bit pixels.
    const uint32_t depth = tileSize > 0 ? 32 : bitsPerPixel;
    if (!IsAcceptableScreen(width, height, depth, tileSize)) {
        RD_LOG_LIMITED(m_log, L"screen refused", rdhelper::LogLevel::Error,
                       boost::wformat(L"CRemoteDesktop::Received_DisplayParams(): screen %1%x%2%x%3% with tile size "
                                      L"%4% refused") %
                           width % height % bitsPerPixel % tileSize);
        return false;
    }
    if (!m_screens.Take(ScreenBytes(width, height, depth))) {
        RD_LOG_LIMITED(m_log, L"screen too soon", rdhelper::LogLevel::Error,
                       boost::wformat(L"CRemoteDesktop::Received_DisplayParams(): screen %1%x%2%x%3% refused: the "
                                      L"partner's screens change faster than they may be made") %
                           width % height % bitsPerPixel);
        return false;
    }

    m_bitsPerPixel = bitsPerPixel;
    const auto monitor = command.GetParamInt32(kParamCurrentMonitor);
    if (monitor.length != 0)
        m_selectedMonitor = monitor.value;
    m_palette = ReadPalette(command);
    if (command.GetParamBool(kParamSingleWindow).value)
        m_displayModes.reset();
    else if (const auto modes = command.GetParamString(kParamDisplayModes); modes.length != 0)
        m_displayModes = rdshared::CMonitorInfo::ParseDisplayModes(modes.value);
    m_screenOrigin = CPoint(command.GetParamInt32(kParamOriginX).value, command.GetParamInt32(kParamOriginY).value);

    const uint32_t nativeWidth = command.GetParamU32(kParamNativeWidth).value;
    const uint32_t nativeHeight = command.GetParamU32(kParamNativeHeight).value;
    m_remoteScreen = rdshared::Dimensions(nativeWidth ? nativeWidth : width, nativeHeight ? nativeHeight : height);
    m_scaling = double(height) / double(m_remoteScreen.height);

    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"Server display is %1%x%2%x%3%, quali=%4%, monitors=%5%/%6%, sw=%7%, tilsize=%8%, "
                          L"scaling=%9%") %
               width % height % bitsPerPixel % command.GetParamU32(kParamQuality).value % monitor.value %
               command.GetParamU32(kParamMonitorCount).value % command.GetParamBool(kParamSingleWindow).value %
               tileSize % m_scaling);

    // The screen before goes first: a partner that changes the size must not make this side hold
    // two screens at once.
    m_bitmap.reset();
    // Zeroed, so that both ends of the stream start a frame from the same pixels.
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, depth);
    if (!bitmap->GetData()) {
        m_bitmap.reset();
        RD_LOG(rdhelper::LogLevel::Error,
               L"CRemoteDesktop::Received_DisplayParams(): could not create front/backbuffer, closing session");
        return false;
    }
    std::memset(bitmap->GetData(), 0, bitmap->GetByteSize());
    m_bitmap = std::move(bitmap);
    m_frameChanged = true;
    m_frameCrc.MarkAll();

    if (tileSize <= 0) {
        m_decompressor.SetTileArrayDecoder(nullptr);
    } else {
        const rdshared::CCacheSet& caches = m_decompressor.GetCacheSet();
        m_decompressor.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
            tileSize, int32_t(width), int32_t(height), int32_t(bitsPerPixel), caches.GetTileCache(),
            caches.GetJpegHeaderCache()));
    }

    if (const auto updateStream = command.GetParamU32(kParamUpdateStreamId); updateStream.length != 0)
        m_updateStreamId = int32_t(updateStream.value);
    return true;
}

bool CRemoteDesktop::Received_Update(const BCommand& command)
{
    if (!m_bitmap) {
        RD_LOG_LIMITED(m_log, L"update before display parameters", rdhelper::LogLevel::Error,
                       L"Received_Update() before Received_DisplayParams(). Update not processed.");
        return false;
    }
    const uint32_t stream = command.GetParamU32(BCommand::ParamStreamId).value;
    const bool currentGeneration = m_updateStreamId != 0 && uint32_t(m_updateStreamId) == stream;
    const auto reply =
        m_decompressor.DecompressScreenUpdate(command, m_bitmap, m_frameCrc.Watch(command), currentGeneration);
    if (!reply) {
        m_frameChanged = true;
        return true;
    }
    // A reply answers the request that ends a frame: the bitmap now holds the whole frame. A frame
    // that carried nothing is not summed and logged again, since the partner may send nothing but
    // requests, each of which would cost a pass over the whole screen and a line.
    if (m_frameChanged)
        LogFrame(command.GetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge).value);
    SendReply(*reply);
    return true;
}

bool CRemoteDesktop::ByteBudget::Take(uint64_t bytes)
{
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    if (since && now > *since)
        credit = std::min(burst, credit + (now - *since) * perSecond / 1000);
    since = now;
    if (bytes > credit)
        return false;
    credit -= bytes;
    return true;
}

void CRemoteDesktop::LogFrame(uint32_t frame)
{
    if (!m_frameSums.Take(m_frameCrc.PendingBytes(*m_bitmap))) {
        RD_LOG_LIMITED(m_log, L"frame not summed", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CRemoteDesktop: frames end faster than their sums may be taken; frame %1% "
                                      L"not summed") %
                           frame);
        return;
    }
    m_frameChanged = false;
    // The frame's copy, when one is asked for, is there before the line that announces the frame.
    DecodedFrameFile::Write(frame, *m_bitmap);
    RD_LOG(rdhelper::LogLevel::Info, rdshared::DecodedFrameText(frame, *m_bitmap, m_frameCrc.Crc(*m_bitmap)));
}

void CRemoteDesktop::Received_CacheCommand(const BCommand& command)
{
    m_frameChanged = true;
    // What a cache command may draw is not reported.
    m_frameCrc.MarkAll();
    if (const auto reply = m_decompressor.ApplyCacheControlCommand(command, m_bitmap, {}))
        SendReply(*reply);
}

void CRemoteDesktop::SendReply(BCommand& reply)
{
    reply.SetParamU32(BCommand::ParamStreamSelector, BCommand::StreamSelectorPrivate);
    reply.SetParamBuffer(BCommand::ParamTargetParticipant, m_partner.ToBuffer());
    if (const auto socket = m_socket.lock())
        socket->Send(reply, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {},
                     0);
}

} // namespace rdgui
