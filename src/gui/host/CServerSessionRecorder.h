// The recorder of one incoming session. The desktop process captures this computer's screen, not
// this process, so the recorder keeps its own copy of the screen as the partner sees it: a working
// image that the screen updates are decoded into and a display image that the back-monitor widget
// reads (ILocalDesktop). From the working image it writes the recording's keyframes and the
// regions of updates whose data the recording does not carry. It decides whether a session is
// recorded as soon as it starts, and tells the desktop process when recording starts and stops.
//
// Everything about the screen comes from outside this process: sizes are checked against the
// session's screen and bounded before any image is made, and a local image whose size or pixel
// count does not fit is ignored.
#pragma once

#include "gui/host/ILocalDesktop.h"
#include "screen/CSessionRecorder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {
class CBitmapBuffer;
class CScreenUpdateDecompressor;
} // namespace rdshared

namespace rdgui {

class IRDWidgetBackmonitor;

class CServerSessionRecorder : public CSessionRecorder, public ILocalDesktop {
public:
    struct ScreenGeometry {
        int32_t width = 0;
        int32_t height = 0;
        int32_t bitsPerPixel = 0;
        bool operator==(const ScreenGeometry&) const = default;
    };
    using AudioHandler = std::function<void(const rdhelper::BCommand&)>;
    using Session = std::shared_ptr<rdshared::CServerClientBase>;

    // What the recorder asks of the rest of the process; each empty member has a default.
    struct Services {
        // The session's screen as its display parameters last gave it (the incoming session's).
        std::function<ScreenGeometry(const Session&)> sessionScreen;
        // The back-monitor widget of the session, or of no particular session for a null one (the
        // widget manager's).
        std::function<std::shared_ptr<IRDWidgetBackmonitor>(const Session&)> findBackMonitor;
        // Subscribes to the session's computer sound; returns what ends the subscription. Empty
        // by default: the incoming session offers no sound yet.
        std::function<std::function<void()>(const Session&, AudioHandler)> subscribeAudio;
        // To the desktop process (the process's IPC link, mask 4).
        std::function<void(rdhelper::BCommand&)> sendToDesktop;
    };

    // Session-control commands (class 2) to the desktop process, with parameter 252 the session.
    static constexpr uint8_t kTypeImageSize = 24;
    static constexpr uint8_t kParamImageScaled = 3;
    static constexpr uint8_t kTypeRecordingState = 30;
    static constexpr uint8_t kParamRecordingState = 1;
    static constexpr uint32_t kDestinationDesktop = 4;
    // The desktop process's full image of the session (class 2 type 25).
    static constexpr uint8_t kTypeLocalScreenImage = 25;
    static constexpr uint8_t kParamImageRect = 1;
    static constexpr uint8_t kParamImagePixels = 2;
    static constexpr uint8_t kParamImageWidth = 3;
    static constexpr uint8_t kParamImageHeight = 4;
    static constexpr uint8_t kParamImageBitsPerPixel = 5;
    // The display parameters the recorder reads.
    static constexpr uint8_t kParamDisplayWidth = 0;
    static constexpr uint8_t kParamDisplayHeight = 1;
    static constexpr uint8_t kParamDisplayBitsPerPixel = 2;
    static constexpr uint8_t kParamDisplayQuality = 6;
    static constexpr uint8_t kParamDisplayTileSize = 12;
    // An update that closes a frame carries it.
    static constexpr uint8_t kParamFrameEnd = 6;
    static constexpr uint8_t kParamCachedKey = 14;
    static constexpr uint8_t kEncodingJpegTile = 13;
    // The socket's control code of a recorded session.
    static constexpr uint32_t kControlSessionRecorded = 39;
    // The images' bounds: no screen side beyond this, and only these depths.
    static constexpr int32_t kMaxScreenSide = 16384;
    // Each line that the partner's or the desktop process's data can repeat is logged this many
    // times a minute, the rest counted.
    static constexpr uint32_t kLogLinesPerWindow = 8;

    static std::shared_ptr<CServerSessionRecorder> Create(Services services = {});
    ~CServerSessionRecorder() override;

    // Attach and detach (the images are reset when the session's screen no longer matches, and
    // on a detach that asks for it).
    void SetSession(const std::shared_ptr<rdshared::CServerClientBase>& session) override;
    void DetachSession() override;
    void DetachSession(bool resetImages);

    void RegisterForEvents() override;
    void UnregisterFromEvents() override;
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    // Starts recording when the settings ask for it for this kind of session.
    void AutoStart() override;

    // The desktop process's copy of the stream it sends the partner: the only source of the
    // screen copy (display parameters, updates, compressed updates, cursor). A due keyframe is
    // written before the command.
    void ProcessDesktopCommand(const rdhelper::BCommand& command);
    // A partner's command: only what is not this computer's screen (sound, video, markers, ...)
    // reaches the recording.
    void ProcessPartnerCommand(const rdhelper::BCommand& command);
    static bool IsScreenCommand(uint8_t type);
    // Asked by the session before each batch of its socket's commands.
    void GenerateDueKeyframe();

    // A keyframe can be written now.
    bool IsKeyframePossible() const;
    // Writes the keyframe of the whole screen (ending the wait for the first one).
    bool GenerateKeyframe() override;
    bool HasDesktop() override;

    // The desktop process's full image of the session, while not recording.
    void ReceivedLocalScreenImage(const rdhelper::BCommand& command);

    // False, with the images unchanged, for a size that is 0 or out of bounds.
    bool SetScreenSize(int32_t width, int32_t height, int32_t bitsPerPixel);
    void AnnounceScreenSize(int32_t width, int32_t height, int32_t bitsPerPixel);
    void ResetScreenImages();

    void RecordDisplayParams(const rdhelper::BCommand& command) override;
    void RecordCommand(const rdhelper::BCommand& update) override;
    void RecordCompressedUpdate(const rdhelper::BCommand& command) override;

    // ILocalDesktop
    std::shared_ptr<rdshared::CBitmapBuffer> GetDesktopImage() override;
    void GetDesktopSize(int32_t& width, int32_t& height, int32_t& bitsPerPixel) override;
    int32_t GetMonitorCount() override;
    bool IsDesktopAvailable() override { return true; }
    bool IsDesktopShown() override { return true; }
    void UpdateRegion(const CRect& rect) override;
    std::recursive_mutex& GetImageMutex() override { return m_imageLock; }

    std::shared_ptr<rdshared::CBitmapBuffer> GetWorkingImage() const;
    bool IsSessionEnded() const { return m_sessionEnded.load(); }
    bool IsAudioSubscribed() const;

protected:
    explicit CServerSessionRecorder(Services services);

    void OnStateChanged() override;
    void CreateUpdateFromRegion(const CRect& rect) override;
    bool SerializeUpdate(const rdhelper::BCommand& update, rdhelper::ByteArrayTuple& serialized) override;
    bool RestoreCachedTiles(const rdhelper::BCommand& update) override;

    bool InternalRecordStart() override;
    void RecordStop(const std::shared_ptr<rdshared::CServerClientBase>& session) override;
    void PauseRecording() override;
    void ResumeRecording() override;

private:
    bool IsActive() const;
    ScreenGeometry SessionScreen(const Session& session) const;
    std::shared_ptr<IRDWidgetBackmonitor> FindBackMonitor(const Session& session) const;
    std::shared_ptr<IRDWidgetBackmonitor> CachedBackMonitor(const Session& session);
    void SendToDesktop(uint8_t type, uint8_t param, uint8_t value);
    void SendRecordingCommands();
    void Subscribe();
    void Unsubscribe();
    void StopLocalCapture();
    // From the working image, or from a black image of the session's screen when creation is
    // allowed and there is none.
    void WriteRegion(const CRect& rect, bool keyframe);
    void DecodeUpdate(const rdhelper::BCommand& update);

    const Services m_services;
    // The desktop stream's thread and the socket's thread both write due keyframes: one at a
    // time, and never while an update is half decoded into the working image. Taken before the
    // recorder's state lock and the image lock.
    std::mutex m_streamLock;
    // Guards both images, the codec and the frame flag.
    mutable std::recursive_mutex m_imageLock;
    std::shared_ptr<rdshared::CBitmapBuffer> m_displayImage; // std::atomic_load / atomic_store
    std::shared_ptr<rdshared::CBitmapBuffer> m_workingImage; // std::atomic_load / atomic_store
    std::unique_ptr<rdshared::CScreenUpdateDecompressor> m_codec;
    bool m_frameClosed = false;
    uint32_t m_displayGeneration = 0; // parameter 14 of the last display parameters

    mutable std::mutex m_audioLock;
    std::function<void()> m_audioSubscription;

    std::mutex m_widgetLock;
    std::weak_ptr<IRDWidgetBackmonitor> m_backMonitor;

    std::atomic<bool> m_sessionEnded{false};
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdgui
