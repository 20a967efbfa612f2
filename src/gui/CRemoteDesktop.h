// The controlling side's model of one remote screen of a session. It applies the partner's display
// parameters (the screen bitmap and the tile-array decoder), decodes the partner's screen updates
// and cache-control commands into that bitmap with the stream's CScreenUpdateDecompressor, sends
// the decoder's replies to the partner through the session's socket, and logs the size and CRC-32
// of every frame it completes. The session's client thread calls it; it has no lock.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "session/CBitmapBuffer.h"
#include "session/CPoint.h"
#include "session/CScreenUpdateDecompressor.h"
#include "session/Dimensions.h"
#include "session/FrameChecksum.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct RemoteDisplayMode;

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CGeneralSocket;
}

namespace rdgui {

class CRemoteDesktop : public std::enable_shared_from_this<CRemoteDesktop> {
public:
    // Screen commands from the partner (class 4) that a remote desktop handles.
    static constexpr uint8_t kTypeDisplayParams = 1;
    static constexpr uint8_t kTypeDisplayParamsAlternate = 26;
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

    // The largest screen side a partner may announce; a larger screen is refused before anything
    // is allocated.
    static constexpr uint32_t kMaxScreenSide = 16384;
    // The CRC of a logged frame sums again what the frame's updates drew (the first time, the whole
    // screen), and the partner decides how often a frame ends and what it draws: the sums are
    // taken within this many bytes per second, after a start of the burst (one largest screen).
    // Frames beyond are answered but not summed.
    static constexpr uint64_t kFrameSumBytesPerSecond = uint64_t(512) << 20;
    static constexpr uint64_t kFrameSumBurstBytes = uint64_t(1) << 30;
    // Each new screen costs this side its bytes in allocation and zeroing, and the partner may
    // send display parameters without end: screens are made within this many bytes per second,
    // after a start of the burst. Parameters beyond are refused, the screen before stays.
    static constexpr uint64_t kScreenBytesPerSecond = uint64_t(256) << 20;
    static constexpr uint64_t kScreenBurstBytes = uint64_t(1) << 30;
    // Of each line that a partner's command can cause (a refused screen, an update too early, a
    // frame not summed), this many are logged per minute and the rest counted.
    static constexpr uint32_t kLogLinesPerWindow = 16;

    // partner: the participant whose screen this is, to whom the replies are addressed. The
    // replies go out on socket while it exists.
    static std::shared_ptr<CRemoteDesktop> Create(uint32_t streamId, const rdhelper::ParticipantIdentifier& partner,
                                                  std::weak_ptr<rdshared::CGeneralSocket> socket);
    virtual ~CRemoteDesktop();
    CRemoteDesktop(const CRemoteDesktop&) = delete;
    CRemoteDesktop& operator=(const CRemoteDesktop&) = delete;

    // Hands the command to its handler by type; other types are ignored.
    void ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command);

    // True when the parameters were applied; a screen that is too large, of a colour depth the
    // bitmap cannot have or with a tile grid that does not fit is refused (logged) and leaves the
    // remote desktop as it was.
    bool Received_DisplayParams(const rdhelper::BCommand& command);
    // True when the update was decoded; before any display parameters it is dropped (logged).
    bool Received_Update(const rdhelper::BCommand& command);
    void Received_CacheCommand(const rdhelper::BCommand& command);

    uint32_t GetStreamId() const { return m_streamId; }
    void SetStreamId(uint32_t streamId) { m_streamId = streamId; }
    int32_t GetUpdateStreamId() const { return m_updateStreamId; }
    const rdhelper::ParticipantIdentifier& GetPartner() const { return m_partner; }

    // The bitmap the updates are decoded into; empty before the first display parameters.
    std::shared_ptr<rdshared::CBitmapBuffer> GetBitmap() const { return m_bitmap; }
    uint32_t GetBitsPerPixel() const { return m_bitsPerPixel; }
    // The native size of the partner's screen.
    rdshared::Dimensions GetRemoteScreenDimensions() const { return m_remoteScreen; }
    // The sent height divided by the native height.
    double GetScaling() const { return m_scaling; }
    int32_t GetSelectedMonitor() const { return m_selectedMonitor; }
    CPoint GetScreenOrigin() const { return m_screenOrigin; }
    // Whole 4-byte entries.
    const std::vector<uint32_t>& GetPalette() const { return m_palette; }
    // Sorted by width, then height; empty when the partner shows a single window or sent none.
    std::shared_ptr<const std::vector<RemoteDisplayMode>> GetAvailableDisplayModes() const { return m_displayModes; }
    const rdshared::CScreenUpdateDecompressor& GetDecompressor() const { return m_decompressor; }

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

    CRemoteDesktop(uint32_t streamId, const rdhelper::ParticipantIdentifier& partner,
                   std::weak_ptr<rdshared::CGeneralSocket> socket);

    // Addresses the decoder's reply to the partner and sends it with the session's send class.
    void SendReply(rdhelper::BCommand& reply);
    // Logs the frame's size and CRC-32 while the byte rate allows.
    void LogFrame(uint32_t frame);

    rdshared::CScreenUpdateDecompressor m_decompressor;
    uint32_t m_streamId;
    int32_t m_updateStreamId = -1;
    rdhelper::ParticipantIdentifier m_partner;
    std::weak_ptr<rdshared::CGeneralSocket> m_socket;
    std::shared_ptr<rdshared::CBitmapBuffer> m_bitmap;
    int32_t m_selectedMonitor = 0;
    CPoint m_screenOrigin;
    uint32_t m_bitsPerPixel = 0;
    std::shared_ptr<const std::vector<RemoteDisplayMode>> m_displayModes;
    double m_scaling = 1.0;
    rdshared::Dimensions m_remoteScreen;
    std::vector<uint32_t> m_palette;
    // Whether anything may have been drawn since the last frame was logged.
    bool m_frameChanged = true;
    // The sum of the bitmap, kept up with what the updates draw.
    rdshared::IncrementalFrameCrc m_frameCrc;
    ByteBudget m_frameSums{kFrameSumBytesPerSecond, kFrameSumBurstBytes};
    ByteBudget m_screens{kScreenBytesPerSecond, kScreenBurstBytes};
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rdgui
