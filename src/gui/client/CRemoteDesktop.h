// The controlling side's model of one remote screen of a session. The client session makes one per
// screen stream and hands it that stream's commands on the client thread: it applies the
// partner's display parameters (the panel's two bitmaps and the tile-array decoder), decodes the
// screen updates and cache commands into the panel's back buffer, answers each frame to the
// partner, logs the size and CRC-32 of the frames it completes, and sends the user's requests about
// the screen (monitor, resolution, size of the view). The tab link joins it to its panel and tab.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "screen/CPoint.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CSize.h"
#include "screen/Dimensions.h"
#include "screen/DisplayMode.h"
#include "screen/FrameChecksum.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace boost::signals2 {
class connection;
}

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CBitmapBuffer;
class CKeyboard;
template <class T>
class ObservableValue;
} // namespace rdshared

namespace rdgui {

class CClient;
class IClientTab;
class IClientWindow;
class IRemoteDesktopPanel;
class RemoteCursor;

// The decoder that a remote desktop holds, and one entry of the partner's display-mode list.
using ScreenUpdateDecoder = rdshared::CScreenUpdateDecompressor;
using DisplayModeEntry = RemoteDisplayMode;

class CRemoteDesktop : public std::enable_shared_from_this<CRemoteDesktop> {
public:
    // Screen commands from the partner (class 4) that a remote desktop handles.
    static constexpr uint8_t kTypeDisplayParams = 1;
    static constexpr uint8_t kTypeDisplayParamsAlternate = 26;
    static constexpr uint8_t kTypeKey = 8;
    static constexpr uint8_t kTypeCursor = 12;
    static constexpr uint8_t kTypeCacheControl = 36;

    // Parameters of the display parameters; integers count only when exactly 4 bytes long.
    static constexpr uint8_t kParamWidth = 0;            // u32
    static constexpr uint8_t kParamHeight = 1;           // u32
    static constexpr uint8_t kParamBitsPerPixel = 2;     // u32
    static constexpr uint8_t kParamMonitorCount = 3;     // u32
    static constexpr uint8_t kParamSingleWindow = 4;     // bool
    static constexpr uint8_t kParamQuality = 6;          // u32
    static constexpr uint8_t kParamCurrentMonitor = 7;   // i32, optional
    static constexpr uint8_t kParamPalette = 8;          // 4-byte blue, green, red, reserved entries
    static constexpr uint8_t kParamOriginX = 9;          // i32
    static constexpr uint8_t kParamOriginY = 10;         // i32
    static constexpr uint8_t kParamTileSize = 12;        // i32; 0 or less: no tiles
    static constexpr uint8_t kParamUpdateStreamId = 14;  // u32, optional
    static constexpr uint8_t kParamDisplayModes = 24;    // wide string, optional
    static constexpr uint8_t kParamNativeWidth = 25;     // u32; 0: the width
    static constexpr uint8_t kParamNativeHeight = 26;    // u32; 0: the height

    // An update that ends a frame carries its number here (u32, not 0).
    static constexpr uint8_t kParamFrameEnd = ScreenUpdateDecoder::kParamAcknowledge;

    // Requests to the partner, every value a u32.
    static constexpr uint8_t kTypeSelectMonitor = 10;    // 0 monitor (-1: all), 1 stream ID
    static constexpr uint8_t kTypeChangeResolution = 40; // 1 width, 2 height, 3 bits, 4 fourth, 5 monitor
    static constexpr uint8_t kTypeRequestedSize = 83;    // 1 stream ID, 2 width, 3 height
    // The pseudo-socket control that announces a change of the partner's resolution.
    static constexpr uint32_t kControlResolutionChange = 44;

    // The largest screen side a partner may announce, and the tile sizes it may choose; a screen
    // outside them is refused before anything is allocated.
    static constexpr uint32_t kMaxScreenSide = 16384;
    static constexpr int32_t kMinTileSize = 8;
    static constexpr int32_t kMaxTileSize = 1024;
    // The CRC of a logged frame sums again what the frame's updates drew (the first time, the whole
    // screen), and the partner decides how often a frame ends and what it draws: the sums are
    // taken within this many bytes per second, after a start of the burst (one largest screen).
    // Frames beyond are answered but not summed.
    static constexpr uint64_t kFrameSumBytesPerSecond = uint64_t(512) << 20;
    static constexpr uint64_t kFrameSumBurstBytes = uint64_t(1) << 30;
    // Each new screen costs this side its two bitmaps in allocation and zeroing, and the partner
    // may send display parameters without end: screens are made within this many bytes per
    // second, after a start of the burst. Parameters beyond are refused, the screen before stays.
    static constexpr uint64_t kScreenBytesPerSecond = uint64_t(256) << 20;
    static constexpr uint64_t kScreenBurstBytes = uint64_t(1) << 30;
    // Of each line that a partner's command can cause (a refused screen, an update too early, a
    // frame not summed), this many are logged per minute and the rest counted.
    static constexpr uint32_t kLogLinesPerWindow = 16;

    using DisplayModes = std::vector<DisplayModeEntry>;
    // Whole 4-byte entries (blue, green, red, reserved as a little-endian word).
    using Palette = std::vector<uint32_t>;
    using DimensionsSlot = std::function<void(const rdshared::Dimensions& oldValue, const rdshared::Dimensions& newValue)>;

    // participant: whose screen this is. The session is held weakly.
    static std::shared_ptr<CRemoteDesktop> Create(uint32_t streamId, const rdhelper::ParticipantIdentifier& participant,
                                                  std::weak_ptr<CClient> client);
    virtual ~CRemoteDesktop();
    CRemoteDesktop(const CRemoteDesktop&) = delete;
    CRemoteDesktop& operator=(const CRemoteDesktop&) = delete;

    std::wstring GetGuid() const { return m_guid; }
    uint32_t GetStreamId() const { return m_streamId.load(); }
    void SetStreamId(uint32_t streamId) { m_streamId.store(streamId); }
    int32_t GetUpdateStreamId() const { return m_updateStreamId.load(); }
    void SetParticipantId(const rdhelper::ParticipantIdentifier& participant);
    rdhelper::ParticipantIdentifier GetParticipantId() const;

    // Hands the command to its handler by type; other types are ignored.
    void ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command);

    // True when the parameters were applied and the bitmaps exist. A screen of a size, depth or
    // tile size out of bounds, or with a mode list that does not parse, is refused (logged) and
    // leaves the remote desktop as it was.
    bool Received_DisplayParams(const rdhelper::BCommand& command);
    // True when the update was decoded; before any display parameters it is dropped (logged).
    bool Received_Update(const rdhelper::BCommand& command);
    void Received_CacheCommand(const rdhelper::BCommand& command);
    // On the main thread.
    bool Received_Cursor(const std::shared_ptr<rdhelper::BCommand>& command);

    // Requests to the partner, from the main thread.
    bool SetSelectedMonitor(int32_t index);
    void ChangeRemoteScreenResolution(const DisplayModeEntry& mode);
    void PanelScalingChanged(const CSize& viewSize);

    std::shared_ptr<IRemoteDesktopPanel> GetPanel() const;
    // The session, or empty once it has gone.
    std::shared_ptr<CClient> GetClient() const { return m_client.lock(); }
    std::shared_ptr<IClientTab> GetClientTab() const;
    // The window that holds the tab, or empty.
    std::shared_ptr<IClientWindow> GetTabWindow() const;
    std::shared_ptr<RemoteCursor> GetRemoteCursor() const { return m_cursor; }
    // The session's keyboard: the view's keys go to the partner through it.
    std::shared_ptr<rdshared::CKeyboard> GetKeyboard() const { return m_keyboard; }
    std::shared_ptr<const Palette> GetPalette() const;
    // Sorted by width, then height; empty when the partner shows a single window or sent none.
    std::shared_ptr<const DisplayModes> GetAvailableDisplayModes() const;
    uint32_t GetBitsPerPixel() const;
    // The size of the panel's front buffer; 0 x 0 without one.
    CSize GetRemoteBitmapSize() const;
    // The native size of the partner's screen.
    rdshared::Dimensions GetRemoteScreenDimensions() const;
    // The sent height divided by the native height.
    double GetScaling() const;
    int32_t GetSelectedMonitor() const { return m_selectedMonitor.load(); }
    CPoint GetScreenOrigin() const;
    CSize GetLastRequestedSize() const;
    const ScreenUpdateDecoder& GetDecompressor() const { return m_decoder; }
    // Frames whose sum was taken; their lines go through the limiter.
    uint64_t GetFramesSummed() const { return m_framesSummed.load(); }

    // Calls the slot at once with the current value as both values; the slots run under the
    // panel's mutex when display parameters change them.
    boost::signals2::connection ConnectDimensionsChanged(const DimensionsSlot& slot);

    // Set and cleared by the tab link.
    void SetPanel(std::weak_ptr<IRemoteDesktopPanel> panel);
    void SetClientTab(std::weak_ptr<IClientTab> tab);
    void SetContentPredicate(std::function<bool()> predicate);

private:
    // Bytes that may be spent at a rate, with a burst, on the monotonic clock.
    struct ByteBudget {
        ByteBudget(uint64_t perSecond, uint64_t burst) : perSecond(perSecond), burst(burst), credit(burst) {}
        // Spends the bytes when the credit covers them.
        bool Take(uint64_t bytes);

        const uint64_t perSecond;
        const uint64_t burst;
        uint64_t credit;
        std::optional<uint64_t> since;
    };

    CRemoteDesktop(uint32_t streamId, const rdhelper::ParticipantIdentifier& participant, std::weak_ptr<CClient> client);

    // The refusals of Received_DisplayParams, before anything changes; the parsed mode list (or
    // the one kept) in modes.
    bool AcceptDisplayParams(const rdhelper::BCommand& command, std::shared_ptr<const DisplayModes>& modes);
    void ApplyDisplayParams(const rdhelper::BCommand& command, IRemoteDesktopPanel& panel,
                            std::shared_ptr<const DisplayModes> modes);
    void ShowInWindow();
    // The cursor only ever shows the latest command: a busy main thread holds one, whatever the
    // partner sends meanwhile.
    void PostCursor(const std::shared_ptr<rdhelper::BCommand>& command);
    void RunPendingCursor();
    // Addresses the reply to the screen's sender and sends it with the session's send class;
    // a reply without an addressee is not sent.
    void SendReply(CClient& client, rdhelper::BCommand& reply);
    // Who a frame's reply goes to: the partner of a two-party session; in a meeting the owner of
    // the screen's stream, else the partner only while the registry has it present.
    rdhelper::ParticipantIdentifier ReplyAddressee(const CClient& client) const;
    // Addresses the request to the partner and sends it through the session.
    void SendRequest(CClient& client, rdhelper::BCommand& request);
    // Logs the frame's size and CRC-32 while the byte rate allows.
    void LogFrame(uint32_t frame, const rdshared::CBitmapBuffer& bitmap);

    const std::wstring m_guid;
    ScreenUpdateDecoder m_decoder;
    std::atomic<uint32_t> m_streamId;
    std::atomic<int32_t> m_updateStreamId{-1};
    const std::weak_ptr<CClient> m_client;
    // Guards the participant and the references the link sets from the main thread.
    mutable std::mutex m_refsLock;
    rdhelper::ParticipantIdentifier m_participant;
    std::weak_ptr<IClientTab> m_tab;
    std::weak_ptr<IRemoteDesktopPanel> m_panel;
    std::function<bool()> m_contentPredicate;
    // Written by the requests on the main thread and by the display parameters.
    std::atomic<int32_t> m_selectedMonitor{0};
    // Guards what the display parameters set, which the main thread reads.
    mutable std::mutex m_stateLock;
    CPoint m_screenOrigin;
    uint32_t m_bitsPerPixel = 0;
    std::shared_ptr<const DisplayModes> m_displayModes;
    double m_scaling = 1.0;
    rdshared::Dimensions m_remoteScreenValue;
    // The cursor command that waits for the main thread, and whether a call for it is posted.
    std::shared_ptr<rdhelper::BCommand> m_pendingCursor;
    bool m_cursorPosted = false;
    // Serialises the dimensions' changes with new slots; the slots may connect further ones.
    std::recursive_mutex m_dimensionsLock;
    const std::unique_ptr<rdshared::ObservableValue<rdshared::Dimensions>> m_remoteScreen;
    // The last requested size, width in the low and height in the high 32 bits.
    std::atomic<uint64_t> m_lastRequestedSize{0};
    const std::shared_ptr<RemoteCursor> m_cursor;
    const std::shared_ptr<rdshared::CKeyboard> m_keyboard;
    std::shared_ptr<const Palette> m_palette;

    // Whether anything may have been drawn since the last frame was logged.
    bool m_frameChanged = true;
    // The sum of the back buffer, kept up with what the updates draw.
    rdshared::IncrementalFrameCrc m_frameCrc;
    ByteBudget m_frameSums{kFrameSumBytesPerSecond, kFrameSumBurstBytes};
    std::atomic<uint64_t> m_framesSummed{0};
    ByteBudget m_screens{kScreenBytesPerSecond, kScreenBurstBytes};
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rdgui
