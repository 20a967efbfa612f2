#include "gui/client/CRemoteDesktop.h"

#include "core/BCommand.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "gui/client/DecodedFrameFile.h"
#include "gui/client/CClient.h"
#include "gui/host/CKeyboard.h"
#include "gui/remote/IClientTab.h"
#include "gui/remote/IRemoteDesktopPanel.h"
#include "gui/remote/RemoteCursorForView.h"
#include "platform/MonotonicClock.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "screen/CMonitorInfo.h"
#include "session/CPseudoSocket.h"
#include "screen/CTileArray.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/TileDecodePool.h"
#include "session/InfoCommandHandlerBase.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
namespace LogLevel = rdhelper::LogLevel;

namespace {

constexpr uint32_t kRemoteDesktopRowAlignment = 64;

bool IsRemoteDesktopDepth(uint32_t bitsPerPixel)
{
    return bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

// The bytes of one bitmap with its aligned rows.
uint64_t RemoteDesktopScreenBytes(uint32_t width, uint32_t height, uint32_t depth)
{
    return (uint64_t(width) * depth / 8 + kRemoteDesktopRowAlignment - 1) / kRemoteDesktopRowAlignment * kRemoteDesktopRowAlignment * height;
}

// The partner chooses every number here: nothing is allocated for a screen that is larger than
// any real one, whose bitmap would not fit the buffer's 32-bit size, or whose grid does not fit.
bool IsAcceptableRemoteScreen(uint32_t width, uint32_t height, uint32_t depth, int32_t tileSize)
{
    if (width == 0 || height == 0 || width > CRemoteDesktop::kMaxScreenSide ||
        height > CRemoteDesktop::kMaxScreenSide || !IsRemoteDesktopDepth(depth))
        return false;
    if (RemoteDesktopScreenBytes(width, height, depth) > UINT32_MAX)
        return false;
    if (tileSize <= 0)
        return true;
    return tileSize >= CRemoteDesktop::kMinTileSize && tileSize <= CRemoteDesktop::kMaxTileSize &&
           rdshared::CTileArray::IsValidGrid(tileSize, int32_t(width), int32_t(height));
}

std::shared_ptr<const CRemoteDesktop::Palette> ReadRemoteDesktopPalette(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(CRemoteDesktop::kParamPalette);
    auto palette = std::make_shared<CRemoteDesktop::Palette>(bytes.length > 0 ? size_t(bytes.length) / 4 : 0);
    if (!palette->empty())
        std::memcpy(palette->data(), bytes.data.get(), palette->size() * 4);
    return palette;
}

} // namespace

std::shared_ptr<CRemoteDesktop> CRemoteDesktop::Create(uint32_t streamId, const rdhelper::ParticipantIdentifier& participant,
                                                       std::weak_ptr<CClient> client)
{
    return std::shared_ptr<CRemoteDesktop>(new CRemoteDesktop(streamId, participant, std::move(client)));
}

CRemoteDesktop::CRemoteDesktop(uint32_t streamId, const rdhelper::ParticipantIdentifier& participant,
                               std::weak_ptr<CClient> client)
    : m_guid(rdhelper::CreateGuidString(rdhelper::GuidBraced)), m_streamId(streamId), m_client(std::move(client)),
      m_participant(participant),
      m_remoteScreen(std::make_unique<rdshared::ObservableValue<rdshared::Dimensions>>(rdshared::Dimensions())),
      m_cursor(m_client.expired() ? nullptr : CreateRemoteCursor()),
      m_keyboard(std::make_shared<rdshared::CKeyboard>(m_client)),
      m_palette(std::make_shared<const Palette>()),
      m_log([streamId] { return L"CRemoteDesktop[" + std::to_wstring(streamId) + L"]"; }, kLogLinesPerWindow)
{
    // A whole frame's JPEG tiles decode side by side; the threads start with the first such tile.
    m_decoder.SetTileThreads(rdshared::TileDecodePool::DefaultThreadCount());
}

CRemoteDesktop::~CRemoteDesktop() = default;

void CRemoteDesktop::SetParticipantId(const rdhelper::ParticipantIdentifier& participant)
{
    std::lock_guard lock(m_refsLock);
    m_participant = participant;
}

rdhelper::ParticipantIdentifier CRemoteDesktop::GetParticipantId() const
{
    std::lock_guard lock(m_refsLock);
    return m_participant;
}

void CRemoteDesktop::ProcessCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    switch (command->GetType()) {
    case kTypeDisplayParams:
    case kTypeDisplayParamsAlternate:
        Received_DisplayParams(*command);
        break;
    case ScreenUpdateDecoder::kTypeScreenUpdate:
    case ScreenUpdateDecoder::kTypeScreenUpdateAlternate:
        Received_Update(*command);
        break;
    case kTypeCacheControl:
        Received_CacheCommand(*command);
        break;
    case kTypeCursor:
        PostCursor(command);
        break;
    // This side grants no partner its keyboard: the bridge drops them, with a limited log line.
    case kTypeKey:
        m_keyboard->ProcessKeyCommand(*command);
        break;
    default:
        break;
    }
}

bool CRemoteDesktop::AcceptDisplayParams(const BCommand& command, std::shared_ptr<const DisplayModes>& modes)
{
    const uint32_t width = command.GetParamU32(kParamWidth).value;
    const uint32_t height = command.GetParamU32(kParamHeight).value;
    const uint32_t bitsPerPixel = command.GetParamU32(kParamBitsPerPixel).value;
    const int32_t tileSize = command.GetParamInt32(kParamTileSize).value;
    // Tiles are always decoded into 32-bit pixels.
    const uint32_t depth = tileSize > 0 ? 32 : bitsPerPixel;
    if (!IsAcceptableRemoteScreen(width, height, depth, tileSize)) {
        RD_LOG_LIMITED(m_log, L"screen refused", LogLevel::Error,
                       boost::wformat(L"CRemoteDesktop::Received_DisplayParams(): screen %1%x%2%x%3% with tile size "
                                      L"%4% refused") %
                           width % height % bitsPerPixel % tileSize);
        return false;
    }
    // The list first: one that does not parse changes nothing.
    {
        std::lock_guard lock(m_stateLock);
        modes = m_displayModes;
    }
    if (command.GetParamBool(kParamSingleWindow).value) {
        modes.reset();
    } else if (const auto text = command.GetParamString(kParamDisplayModes); text.length != 0) {
        bool truncated = false;
        auto parsed = rdshared::CMonitorInfo::TryParseDisplayModes(text.value, truncated);
        if (!parsed) {
            RD_LOG_LIMITED(m_log, L"modes refused", LogLevel::Error,
                           L"CRemoteDesktop::Received_DisplayParams(): the display-mode list does not parse, "
                           L"display parameters refused");
            return false;
        }
        if (truncated)
            RD_LOG_LIMITED(m_log, L"modes truncated", LogLevel::Error,
                           boost::wformat(L"CMonitorInfo::ParseDisplayModes(): more than %1% display modes, the rest "
                                          L"ignored") %
                               rdshared::CMonitorInfo::kMaxDisplayModes);
        modes = std::move(parsed);
    }
    if (!m_screens.Take(2 * RemoteDesktopScreenBytes(width, height, depth))) {
        RD_LOG_LIMITED(m_log, L"screen too soon", LogLevel::Error,
                       boost::wformat(L"CRemoteDesktop::Received_DisplayParams(): screen %1%x%2%x%3% refused: the "
                                      L"partner's screens change faster than they may be made") %
                           width % height % bitsPerPixel);
        return false;
    }
    return true;
}

bool CRemoteDesktop::Received_DisplayParams(const BCommand& command)
{
    const auto client = m_client.lock();
    const auto panel = GetPanel();
    if (!client || !panel)
        return false;
    std::shared_ptr<const DisplayModes> modes;
    if (!AcceptDisplayParams(command, modes))
        return false;
    // The tiles still decoding belong to the bitmaps that go.
    m_decoder.CompleteTiles({});

    bool bitmaps = false;
    {
        std::lock_guard lock(panel->GetMutex());
        ApplyDisplayParams(command, *panel, std::move(modes));
        bitmaps = panel->GetFrontBuffer() && panel->GetBackBuffer();
    }
    if (!bitmaps) {
        RD_LOG(LogLevel::Error,
               L"CRemoteDesktop::Received_DisplayParams(): could not create front/backbuffer, closing session");
        client->Stop(false);
        return false;
    }
    if (const auto updateStream = command.GetParamU32(kParamUpdateStreamId); updateStream.length != 0)
        m_updateStreamId.store(int32_t(updateStream.value));
    ShowInWindow();
    return true;
}

void CRemoteDesktop::ApplyDisplayParams(const BCommand& command, IRemoteDesktopPanel& panel,
                                        std::shared_ptr<const DisplayModes> modes)
{
    const uint32_t width = command.GetParamU32(kParamWidth).value;
    const uint32_t height = command.GetParamU32(kParamHeight).value;
    const uint32_t bitsPerPixel = command.GetParamU32(kParamBitsPerPixel).value;
    const int32_t tileSize = command.GetParamInt32(kParamTileSize).value;
    const auto monitor = command.GetParamInt32(kParamCurrentMonitor);
    if (monitor.length != 0)
        m_selectedMonitor.store(monitor.value);
    const auto palette = ReadRemoteDesktopPalette(command);
    const CPoint origin(command.GetParamInt32(kParamOriginX).value, command.GetParamInt32(kParamOriginY).value);
    const uint32_t nativeWidth = command.GetParamU32(kParamNativeWidth).value;
    const uint32_t nativeHeight = command.GetParamU32(kParamNativeHeight).value;
    const rdshared::Dimensions remote(nativeWidth ? nativeWidth : width, nativeHeight ? nativeHeight : height);
    const double scaling = double(height) / double(remote.height);
    {
        std::lock_guard lock(m_stateLock);
        m_bitsPerPixel = bitsPerPixel;
        m_palette = palette;
        m_displayModes = std::move(modes);
        m_screenOrigin = origin;
        m_scaling = scaling;
    }
    if (m_cursor) {
        m_cursor->SetPalette(palette);
        m_cursor->SetOrigin(origin.x, origin.y);
        m_cursor->SetScaling(scaling);
    }
    {
        std::lock_guard lock(m_stateLock);
        m_remoteScreenValue = remote;
    }
    // Fired also for an equal size; outside the state lock, since the slots read the state.
    {
        std::lock_guard lock(m_dimensionsLock);
        m_remoteScreen->Set(remote);
    }

    RD_LOG_LIMITED(m_log, L"display parameters", LogLevel::Info,
                   boost::wformat(L"Server display is %1%x%2%x%3%, quali=%4%, monitors=%5%/%6%, sw=%7%, tilsize=%8%, "
                                  L"scaling=%9%") %
                       width % height % bitsPerPixel % command.GetParamU32(kParamQuality).value % monitor.value %
                       command.GetParamU32(kParamMonitorCount).value % command.GetParamBool(kParamSingleWindow).value %
                       tileSize % scaling);

    const uint32_t depth = tileSize > 0 ? 32 : bitsPerPixel;
    panel.CreateBuffers(width, height, depth, uint32_t(palette->size() * 4),
                        palette->empty() ? nullptr : reinterpret_cast<const uint8_t*>(palette->data()));
    m_frameChanged = true;
    m_frameCrc.MarkAll();
    if (!panel.GetFrontBuffer() || !panel.GetBackBuffer())
        return;
    if (tileSize <= 0) {
        m_decoder.SetTileArrayDecoder(nullptr);
        return;
    }
    const rdshared::CCacheSet& caches = m_decoder.GetCacheSet();
    m_decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(tileSize, int32_t(width), int32_t(height),
                                                                      int32_t(bitsPerPixel), caches.GetTileCache(),
                                                                      caches.GetJpegHeaderCache()));
}

void CRemoteDesktop::ShowInWindow()
{
    const auto tab = GetClientTab();
    const auto window = tab ? tab->GetOwnerWindow() : nullptr;
    std::function<bool()> predicate;
    {
        std::lock_guard lock(m_refsLock);
        predicate = m_contentPredicate;
    }
    if (tab && tab->IsShown())
        tab->OnRemoteDisplayReady();
    else if (tab && window && predicate && !predicate())
        window->AttachTab(tab);
    if (window && !window->HasShownTab())
        window->ShowWindow();
}

bool CRemoteDesktop::Received_Update(const BCommand& command)
{
    std::shared_ptr<IRemoteDesktopPanel> panel;
    {
        std::lock_guard lock(m_refsLock);
        if (m_panel.expired() && m_tab.expired())
            return false;
        panel = m_panel.lock();
    }
    const auto client = m_client.lock();
    if (!client || !panel)
        return false;
    const auto back = panel->GetBackBuffer();
    if (!back) {
        RD_LOG_LIMITED(m_log, L"update before display parameters", LogLevel::Error,
                       L"Received_Update() before Received_DisplayParams(). Update not processed.");
        return false;
    }
    const uint32_t stream = command.GetParamU32(BCommand::ParamStreamId).value;
    const int32_t updateStream = m_updateStreamId.load();
    const bool onUpdateStream = updateStream != 0 && uint32_t(updateStream) == stream;
    const rdshared::InvalidateCallback watch = m_frameCrc.Watch(command);
    // The callback holds the panel, so that it stays while the decoder draws.
    const rdshared::InvalidateCallback invalidate = [&watch, panel](const CRect& rect, bool flush, bool content) {
        if (watch)
            watch(rect, flush, content);
        panel->InvalidateRect(rect, flush, content);
    };
    const auto reply = m_decoder.DecompressScreenUpdate(command, back, invalidate, onUpdateStream);
    if (!reply) {
        m_frameChanged = true;
        return true;
    }
    // A reply answers the request that ends a frame: the bitmap now holds the whole frame. The
    // reply goes first, so that the partner's next frame does not wait for the sum. A frame that
    // carried nothing is not summed and logged again, since the partner may send nothing but
    // requests, each of which would cost a pass over the whole screen and a line.
    SendReply(*client, *reply);
    if (m_frameChanged)
        LogFrame(command.GetParamU32(ScreenUpdateDecoder::kParamAcknowledge).value, *back);
    return true;
}

void CRemoteDesktop::Received_CacheCommand(const BCommand& command)
{
    const auto client = m_client.lock();
    const auto panel = GetPanel();
    if (!client || !panel)
        return;
    m_frameChanged = true;
    // What a cache command may draw is not reported.
    m_frameCrc.MarkAll();
    const rdshared::InvalidateCallback invalidate = [panel](const CRect& rect, bool flush, bool content) {
        panel->InvalidateRect(rect, flush, content);
    };
    if (const auto reply = m_decoder.ApplyCacheControlCommand(command, panel->GetBackBuffer(), invalidate))
        SendReply(*client, *reply);
}

bool CRemoteDesktop::Received_Cursor(const std::shared_ptr<BCommand>& command)
{
    if (!m_cursor)
        return true;
    m_cursor->Received_Cursor(command);
    if (const auto panel = GetPanel())
        panel->UpdateCursor(m_cursor);
    return true;
}

void CRemoteDesktop::PostCursor(const std::shared_ptr<BCommand>& command)
{
    {
        std::lock_guard lock(m_stateLock);
        // Waiting commands are held as one, which keeps a shape that a later move follows.
        m_pendingCursor = m_pendingCursor ? RemoteCursor::MergeCommands(*m_pendingCursor, *command) : command;
        if (m_cursorPosted)
            return;
        m_cursorPosted = true;
    }
    RunOrPostOnMainThread([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->RunPendingCursor();
    });
}

void CRemoteDesktop::RunPendingCursor()
{
    std::shared_ptr<BCommand> command;
    {
        std::lock_guard lock(m_stateLock);
        command = std::move(m_pendingCursor);
        m_cursorPosted = false;
    }
    if (command)
        Received_Cursor(command);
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

void CRemoteDesktop::LogFrame(uint32_t frame, const CBitmapBuffer& bitmap)
{
    // The sum is taken for its line alone: without Info lines it costs the frame nothing, and
    // what the frames drew stays marked for the next sum that is taken.
    if (rdhelper::GetLogLevel() > LogLevel::Info) {
        m_frameChanged = false;
        DecodedFrameFile::Write(frame, bitmap);
        return;
    }
    if (!m_frameSums.Take(m_frameCrc.PendingBytes(bitmap))) {
        RD_LOG_LIMITED(m_log, L"frame not summed", LogLevel::Warning,
                       boost::wformat(L"CRemoteDesktop: frames end faster than their sums may be taken; frame %1% "
                                      L"not summed") %
                           frame);
        return;
    }
    m_frameChanged = false;
    ++m_framesSummed;
    // The frame's copy, when one is asked for, is there before the line that announces the frame.
    DecodedFrameFile::Write(frame, bitmap);
    // The sum is taken whether or not its line is logged: it also settles what the next frame's
    // sum will cost. A partner that ends frame after frame costs a count beyond the first lines.
    const uint32_t crc = m_frameCrc.Crc(bitmap);
    RD_LOG_LIMITED(m_log, L"frame decoded", LogLevel::Info, rdshared::DecodedFrameText(frame, bitmap, crc));
}

rdhelper::ParticipantIdentifier CRemoteDesktop::ReplyAddressee(const CClient& client) const
{
    const rdhelper::ParticipantIdentifier partner = client.GetPartnerParticipant();
    if (client.GetConnectionMode() != rdshared::CConnectParam::ModeMeeting)
        return partner;
    // The router's registration names the stream's owner, who waits for the answer. After a
    // hand-over the session's partner and, for a moment, the registry's roles still name the
    // former presenter, who would take the answer for an unknown command.
    const rdhelper::ParticipantIdentifier owner = GetParticipantId();
    if (owner != rdhelper::ParticipantIdentifier())
        return owner;
    const auto manager = client.GetParticipantManager();
    if (partner != rdhelper::ParticipantIdentifier() && partner != client.GetMyParticipantIdentifier() && manager &&
        manager->IsPresenter(partner))
        return partner;
    return {};
}

void CRemoteDesktop::SendReply(CClient& client, BCommand& reply)
{
    const rdhelper::ParticipantIdentifier addressee = ReplyAddressee(client);
    if (addressee == rdhelper::ParticipantIdentifier()) {
        RD_LOG_LIMITED(m_log, L"frame reply without addressee", LogLevel::Info,
                       L"CRemoteDesktop: a frame's reply is not sent: nobody of the meeting presents this screen");
        return;
    }
    reply.SetParamU32(BCommand::ParamStreamSelector, BCommand::StreamSelectorPrivate);
    reply.SetParamBuffer(BCommand::ParamTargetParticipant, addressee.ToBuffer());
    // Straight to the socket: a reply is no input of the user's.
    if (const auto socket = client.GetSocket())
        socket->Send(reply, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {},
                     0);
}

void CRemoteDesktop::SendRequest(CClient& client, BCommand& request)
{
    request.SetParamU32(BCommand::ParamStreamSelector, BCommand::StreamSelectorPrivate);
    request.SetParamBuffer(BCommand::ParamTargetParticipant, client.GetPartnerParticipant().ToBuffer());
    client.SendCommand(request);
}

bool CRemoteDesktop::SetSelectedMonitor(int32_t index)
{
    const auto client = m_client.lock();
    if (!client)
        return false;
    const int32_t count = client->GetCountOfMonitors();
    if (count == 1 || index >= count || index < -1)
        return false;
    m_selectedMonitor.store(index);
    BCommand request(kTypeSelectMonitor, BCommand::ClassSession);
    request.SetParamU32(0, uint32_t(index));
    request.SetParamU32(1, GetStreamId());
    SendRequest(*client, request);
    return true;
}

void CRemoteDesktop::ChangeRemoteScreenResolution(const DisplayModeEntry& mode)
{
    const auto client = m_client.lock();
    if (!client)
        return;
    if (const auto socket = client->GetSocket())
        socket->SendControl(kControlResolutionChange, 1);
    BCommand request(kTypeChangeResolution, BCommand::ClassSession);
    request.SetParamU32(1, mode.width);
    request.SetParamU32(2, mode.height);
    request.SetParamU32(3, mode.third);
    request.SetParamU32(4, mode.fourth);
    request.SetParamU32(5, uint32_t(GetSelectedMonitor()));
    SendRequest(*client, request);
}

void CRemoteDesktop::PanelScalingChanged(const CSize& viewSize)
{
    const auto client = m_client.lock();
    if (!client)
        return;
    const auto& params = client->GetConnectParam();
    if (!params || params->GetConnectionMode() == rdshared::CConnectParam::ModeSessionPlayer ||
        client->GetPartnerParticipant() == rdhelper::ParticipantIdentifier() || GetStreamId() == 0)
        return;
    const auto panel = GetPanel();
    if (!panel || !panel->IsScalingSupported())
        return;
    const auto window = GetTabWindow();
    if (!window || window->IsMiniaturized())
        return;
    const double scale = panel->GetScaleFactor();
    const auto width = int32_t(double(viewSize.cx) * scale);
    const auto height = int32_t(double(viewSize.cy) * scale);
    const CSize last = GetLastRequestedSize();
    if (std::abs(int64_t(width) - last.cx) <= 1 && std::abs(int64_t(height) - last.cy) <= 1)
        return;
    m_lastRequestedSize.store(uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32);
    BCommand request(kTypeRequestedSize, BCommand::ClassSession);
    request.SetParamU32(1, GetStreamId());
    request.SetParamU32(2, uint32_t(width));
    request.SetParamU32(3, uint32_t(height));
    SendRequest(*client, request);
}

CSize CRemoteDesktop::GetLastRequestedSize() const
{
    const uint64_t packed = m_lastRequestedSize.load();
    return CSize(int32_t(uint32_t(packed)), int32_t(uint32_t(packed >> 32)));
}

std::shared_ptr<IRemoteDesktopPanel> CRemoteDesktop::GetPanel() const
{
    std::lock_guard lock(m_refsLock);
    return m_panel.lock();
}

std::shared_ptr<IClientTab> CRemoteDesktop::GetClientTab() const
{
    std::lock_guard lock(m_refsLock);
    return m_tab.lock();
}

std::shared_ptr<IClientWindow> CRemoteDesktop::GetTabWindow() const
{
    const auto tab = GetClientTab();
    return tab ? tab->GetOwnerWindow() : nullptr;
}

std::shared_ptr<const CRemoteDesktop::Palette> CRemoteDesktop::GetPalette() const
{
    std::lock_guard lock(m_stateLock);
    return m_palette;
}

std::shared_ptr<const CRemoteDesktop::DisplayModes> CRemoteDesktop::GetAvailableDisplayModes() const
{
    std::lock_guard lock(m_stateLock);
    return m_displayModes;
}

uint32_t CRemoteDesktop::GetBitsPerPixel() const
{
    std::lock_guard lock(m_stateLock);
    return m_bitsPerPixel;
}

CSize CRemoteDesktop::GetRemoteBitmapSize() const
{
    const auto panel = GetPanel();
    const auto front = panel ? panel->GetFrontBuffer() : nullptr;
    return front ? CSize(int32_t(front->GetWidth()), int32_t(front->GetHeight())) : CSize();
}

rdshared::Dimensions CRemoteDesktop::GetRemoteScreenDimensions() const
{
    std::lock_guard lock(m_stateLock);
    return m_remoteScreenValue;
}

double CRemoteDesktop::GetScaling() const
{
    std::lock_guard lock(m_stateLock);
    return m_scaling;
}

CPoint CRemoteDesktop::GetScreenOrigin() const
{
    std::lock_guard lock(m_stateLock);
    return m_screenOrigin;
}

boost::signals2::connection CRemoteDesktop::ConnectDimensionsChanged(const DimensionsSlot& slot)
{
    std::lock_guard lock(m_dimensionsLock);
    return m_remoteScreen->Connect(slot);
}

void CRemoteDesktop::SetPanel(std::weak_ptr<IRemoteDesktopPanel> panel)
{
    std::lock_guard lock(m_refsLock);
    m_panel = std::move(panel);
}

void CRemoteDesktop::SetClientTab(std::weak_ptr<IClientTab> tab)
{
    std::lock_guard lock(m_refsLock);
    m_tab = std::move(tab);
}

void CRemoteDesktop::SetContentPredicate(std::function<bool()> predicate)
{
    std::lock_guard lock(m_refsLock);
    m_contentPredicate = std::move(predicate);
}

} // namespace rdgui
