// The screen stream of the incoming side of a remote-control session: the display parameters of
// the captured screen and, per frame, one tile-array update command for each tile that changed
// since the frame before (every tile the first time), ended by the acknowledgement request whose
// reply lets the next frame go. Where the capture says which rectangles it refreshed, only the
// tiles they touch are compared. It decodes what it sends into a zeroed bitmap of its own with the
// same decoder the partner uses and logs each finished frame as the partner does, so that both
// logs can be compared; that decode, the partner's picture, is also what the next frame compares
// the screen with: exactly for the lossless tiles, by a 64-bit hash of the pixels sent for the
// JPEG ones (whose decode differs from the screen). So a sender holds one bitmap of the screen's
// size besides the picture it reads, which may be one that the senders of other sessions share.
// A JPEG tile coded once for the senders of several sessions is decoded once too: the first
// sender to complete it publishes its decode of the tile, the others draw that.
// Where the frame is sent as it is coded, the check and the frame's log lines wait for
// CompleteFrame, which the caller runs once the frame is on its way, while the partner decodes it.
// Not thread-safe: one session thread drives it.
#pragma once

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/FrameChecksum.h"
#include "session/TQualitySettingsStruct.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rdshared {

class DesktopTileEncoder;
class SharedTile;

// What a capture wrote into the screen bitmap: the whole picture, or only these rectangles, the
// rest of the bitmap left as the capture before left it.
struct ScreenRefresh {
    bool whole = true;
    std::vector<CRect> rectangles;
};

class DesktopScreenSender {
public:
    static constexpr int32_t kTileSize = 64;
    static constexpr uint32_t kBitsPerPixel = 32;

    // Fills the 32-bit screen bitmap (B, G, R, 0xFF) with the current picture and says what it
    // refreshed (left as it is: the whole screen); false when it could not.
    using Capture = std::function<bool(CBitmapBuffer& screen, ScreenRefresh& refreshed)>;
    // A capture that keeps the picture itself, shared with other readers: the picture of the frame
    // (of the sender's size) and what it refreshed since this capture's last look, read in place
    // and left unchanged while the pointer is held; it is let go on the calling thread before
    // SendNextUpdate returns. Null when the capture failed.
    using SharedCapture = std::function<std::shared_ptr<CBitmapBuffer>(ScreenRefresh& refreshed)>;

    // Null (logged) for a screen that makes no tile grid or whose bitmaps cannot be had.
    static std::unique_ptr<DesktopScreenSender> Create(uint32_t width, uint32_t height, uint32_t updateStream,
                                                       Capture capture);
    // The same over a capture that keeps the picture: the sender holds no screen bitmap of its own.
    static std::unique_ptr<DesktopScreenSender> CreateShared(uint32_t width, uint32_t height, uint32_t updateStream,
                                                             SharedCapture capture);
    ~DesktopScreenSender();
    DesktopScreenSender(const DesktopScreenSender&) = delete;
    DesktopScreenSender& operator=(const DesktopScreenSender&) = delete;

    // The display parameters (class 4 type 1) that announce the screen, the tile grid, the JPEG
    // quality in force and the monitors.
    rdhelper::BCommand MakeDisplayParams() const;

    // What the display parameters say of the monitors: how many the screen has, which one the
    // picture shows (-1: all of them, the whole screen) and where the picture's top left lies on
    // the screen. One monitor, shown whole from (0, 0), until set.
    struct Monitors {
        uint32_t count = 1;
        int32_t shown = 0;
        int32_t originX = 0;
        int32_t originY = 0;
    };
    void SetMonitors(const Monitors& monitors) { m_monitors = monitors; }
    const Monitors& GetMonitors() const { return m_monitors; }

    // A sender for a picture of another size on the same stream, capture and monitors, that goes
    // on where this one stands: the quality in force, the frame numbers, a reply still awaited.
    // Its first frame carries every tile. Null (logged) as Create.
    std::unique_ptr<DesktopScreenSender> Resized(uint32_t width, uint32_t height) const;

    // Takes the partner's quality choices: the quality mode and the JPEG quality of the busy tiles
    // from the next frame on (1 … 100; another value is ignored). The display parameters stay as
    // sent: the partner makes its screen anew, blank, for new ones, and every tile decodes alone
    // whatever its quality. The depth asked for is only logged, the tiles go at 32 bits: a grid
    // of another depth has colour formats on the wire that this coder does not write. True when
    // the quality in force changed.
    bool ApplyQuality(const TQualitySettingsStruct& quality);
    // The partner's session information command (class 4 type 7): its quality fields, absent ones
    // left as they are, go through ApplyQuality. False for any other command.
    bool TakeInfo(const rdhelper::BCommand& info);
    // Starts as mode 0, 32 bits per pixel and the encoder's default JPEG quality; the depth stays.
    const TQualitySettingsStruct& GetQuality() const { return m_quality; }

    // Captures the screen and gives the commands of the next frame, the acknowledgement request
    // last, the frame completed. Empty while the reply to the frame before is outstanding, when
    // the capture failed or when no tile changed.
    std::vector<rdhelper::BCommand> NextUpdate();
    // Sends one command; false when it could not, which ends the frame there.
    using Sink = std::function<bool(rdhelper::BCommand& command)>;
    // The same frame, handed to the sink command by command as the tiles are coded, so that the
    // partner decodes the first tiles while the rest are coded; CompleteFrame is left to the
    // caller. The frame before is completed first where that is still to do. False when the sink
    // failed.
    bool SendNextUpdate(const Sink& sink);
    // Does what the last frame left for after its sending: logs it and decodes it into the own
    // decode with its frame line, which the next comparison takes. Nothing when that is done.
    void CompleteFrame();
    // An update reply (class 4 type 3) to the outstanding frame frees the next one; true then.
    bool TakeReply(const rdhelper::BCommand& reply);
    bool AwaitingReply() const { return m_awaitingFrame != 0; }
    // Gives up on the reply to the outstanding frame, so that the next one may go: where nobody
    // may be reading yet, a reply is not worth waiting for without end.
    void ForgetReply() { m_awaitingFrame = 0; }
    // The next frame carries every tile again, changed or not: a new reader of the stream starts
    // from it.
    void SendWholeNext() { m_hasPrevious = false; }

    uint32_t GetFrameNumber() const { return m_frame; }
    // The last captured screen (a sender over a shared capture keeps none: an empty bitmap) and
    // this side's decode of what was sent (the last frame completed first).
    const CBitmapBuffer& GetScreen() const { return *m_screen; }
    const CBitmapBuffer& GetOwnDecode()
    {
        CompleteFrame();
        return *m_decoded;
    }
    // The tile indexes the last frame carried.
    const std::vector<unsigned short>& GetLastTiles() const { return m_lastTiles; }
    DesktopTileEncoder& GetTileEncoder() { return *m_encoder; }

private:
    DesktopScreenSender(uint32_t width, uint32_t height, uint32_t updateStream, Capture capture,
                        SharedCapture sharedCapture);
    static std::unique_ptr<DesktopScreenSender> Make(uint32_t width, uint32_t height, uint32_t updateStream,
                                                     Capture capture, SharedCapture sharedCapture);

    CRect TileRect(unsigned short index) const;
    // Whether the screen's tile differs from what the partner was last sent of it.
    bool TileChanged(const CBitmapBuffer& screen, unsigned short index) const;
    // The tiles the refreshed rectangles touch, in index order.
    std::vector<unsigned short> TouchedTiles(const std::vector<CRect>& rectangles) const;
    // "frame N sent as a tile-array update of T tiles: solid=… two-colour=… palette=… planar=…
    // jpeg=…", each kind's tile indexes or "-".
    void LogFrame(const std::vector<rdhelper::BCommand>& commands);
    void DecodeOwn(const rdhelper::BCommand& command);

    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_updateStream;
    // One of the two is set: the capture into m_screen, or the one that keeps the picture.
    Capture m_capture;
    SharedCapture m_sharedCapture;
    std::shared_ptr<CBitmapBuffer> m_screen;
    bool m_hasPrevious = false;
    // By tile index: the tile last went as a JPEG image, and the hash of the pixels it was coded
    // from; the hashes of the JPEG tiles of the frame being sent, until CompleteFrame.
    std::vector<bool> m_jpegSent;
    std::vector<uint64_t> m_sentHash;
    std::vector<std::pair<unsigned short, uint64_t>> m_pendingHashes;
    // A capture failed: it may have written part of the screen, so the next one is compared whole.
    bool m_compareWhole = true;
    // By tile index: the last frame that should have carried the tile went without it (its coding
    // failed), so the partner's picture of it is stale and the next frame carries it whatever the
    // comparison says.
    std::vector<bool> m_unsent;
    std::unique_ptr<DesktopTileEncoder> m_encoder;
    CScreenUpdateDecompressor m_decoder;
    std::shared_ptr<CBitmapBuffer> m_decoded;
    TiledFrameCrc m_decodedCrc;
    uint32_t m_frame = 0;
    uint32_t m_awaitingFrame = 0;
    // The last frame that carried every tile, until its reply.
    uint32_t m_wholeFrame = 0;
    std::vector<unsigned short> m_lastTiles;
    // The last frame's commands, as handed on, until CompleteFrame; empty when it is complete.
    std::vector<rdhelper::BCommand> m_incomplete;
    // Beside each of those: its JPEG image as shared with other sessions' senders, or null.
    std::vector<std::shared_ptr<SharedTile>> m_incompleteShared;
    TQualitySettingsStruct m_quality;
    Monitors m_monitors;
    // The partner decides how often its quality changes.
    rdhelper::LogRepeatLimiter m_log{[] { return std::wstring(L"DesktopScreenSender"); }};
};

} // namespace rdshared
