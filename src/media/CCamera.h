// The process's camera: turns the capture's pictures into the video stream that every session
// with the video channel receives. It publishes the self view, drops, crops and encodes every
// n-th picture, and adapts rate and size to the receivers' acknowledgements, bandwidth and lag.
// The video widget makes it; the capture feeds it on its thread; sessions report to it.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "media/CameraFrameProcessor.h"
#include "media/video/VideoFormat.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CServerClientBase;
class CPseudoSocket;
}

namespace rdgui {
class IpcCameraCommandHandler;
}

namespace rdmultimedia {

class CVideoFrame;
class ICameraHost;
class IVideoCodec;

class CCamera : public ICameraFrameTarget {
public:
    // Video commands of the stream (class 4, 245 = 5).
    static constexpr uint8_t kTypeVideoStopped = 42;
    static constexpr uint8_t kTypeVideoFrame = 44;
    static constexpr uint8_t ParamPacket = 1;
    static constexpr uint8_t ParamFrameNumber = 2;
    static constexpr uint8_t ParamStopped = 1;
    static constexpr uint8_t kStoppedValue = 2;

    static constexpr uint32_t kFlagPresent = 1;
    static constexpr uint32_t kFlagPaused = 2;
    static constexpr uint32_t kFlagNoDevice = 4;
    static constexpr uint32_t kFlagNotRecordable = 128;

    enum QualityMode { kAdaptive = 0, kFullWidth = 1, kLow = 2 };

    // A camera that does nothing: what test doubles of the camera start from.
    CCamera();
    CCamera(int qualityMode, std::shared_ptr<ICameraHost> host);
    virtual ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // The process's camera, made on the first call; each call fires the flags event.
    static std::shared_ptr<CCamera> GetInstance(const std::wstring& name, int qualityMode);
    // Empty while the process has no camera.
    static std::shared_ptr<CCamera> GetExistingInstance();
    // Makes `camera` the process's one (empty removes it), with a handler of the GUI link's
    // reconnect states for it.
    static void SetInstance(const std::shared_ptr<CCamera>& camera);

    // The capture's picture size and pixel code (a four-character code, first character in the
    // lowest byte, or a 'yuvs', '2vuy', 'BGRA' type with it in the highest); a new size makes a
    // new encoder.
    void SetInputFormat(uint32_t width, uint32_t height, uint32_t pixelCode) override;
    // The user's video quality while the camera runs: the next optimisation encodes at its size,
    // also when the device keeps giving pictures of the old one.
    void SetQualityMode(int qualityMode);
    // A capture picture, wrapped over its bytes in the input format; throws when the bytes do not
    // fit that format (the frame processor drops the picture).
    void OnFrame(const rdplatform::CameraFrame& frame) override;
    // One picture, on the capture thread.
    void OnFrame(const std::shared_ptr<CVideoFrame>& picture);
    bool IsSendingAllowed() override { return std::as_const(*this).IsSendingAllowed(); }
    // Whether any session carries video.
    bool IsVideoChannelActive() override;

    virtual void OptimizeEncParameters(bool force);
    // While the connection to the participant is interrupted (ignore true) the send-ahead leaves
    // it out; once it is back (false) it counts again. Any thread.
    virtual void IgnoreParticipant(const rdhelper::ParticipantIdentifier& participant, bool ignore);
    // A partner acknowledged a frame the camera sent to it.
    virtual void ReportAcknowledgement(const std::weak_ptr<rdshared::CServerClientBase>& session,
                                       const rdhelper::ParticipantIdentifier& participant, uint32_t frameNumber);
    // A newly joined session gets the current parameters.
    void SendParametersToSession(rdshared::CPseudoSocket& socket);

    VideoFormat GetInputFormat() const;
    uint32_t GetFlags() const { return m_flags.load(); }
    bool IsSendingAllowed() const { return (m_flags.load() & 3) == kFlagPresent; }
    bool IsRecordable() const
    {
        const uint32_t flags = m_flags.load();
        return (flags & 3) == kFlagPresent && (flags & kFlagNotRecordable) == 0;
    }
    // The encoder's picture rate and size as last chosen.
    int GetFrameRate() const { return m_frameRate.load(); }
    int GetDivisor() const { return m_divisor.load(); }
    VideoFormat GetEncoderFormat() const;

    // The pixel format, planes and bit count of a capture's bit count and code; false when the
    // camera cannot use it.
    static bool PixelFormatFromCode(uint32_t bitCount, uint32_t code, VideoFormat& format);

private:
    void ReinitCodecIfNeeded();
    void ReportDrops(int64_t now);
    bool MustEncode();
    void CheckRate(int64_t now);
    void Encode(const CVideoFrame& picture);
    void StopSending();
    void ChooseEncodeSize(uint32_t width);
    int RateFor(int divisor, int cap, uint32_t requestedWidth, uint32_t requestedHeight, uint32_t& width) const;

    const std::shared_ptr<ICameraHost> m_host;
    std::shared_ptr<rdhelper::BCommand> m_parameters;
    mutable std::recursive_mutex m_cameraLock;
    std::shared_ptr<IVideoCodec> m_encoder;
    std::atomic<int> m_qualityMode{kAdaptive};
    std::atomic<uint32_t> m_flags{0};
    std::atomic<bool> m_recreate{false};
    VideoFormat m_encoderFormat;
    VideoFormat m_inputFormat;
    std::shared_ptr<rdgui::IpcCameraCommandHandler> m_ipcRegistration;
    std::unique_ptr<CVideoFrame> m_mjpgStaging;
    int64_t m_encodeTimeSum = 0;
    int m_encodeCount = 0;
    std::atomic<int> m_averageEncodeTime{0};
    std::atomic<int> m_bandwidth;
    std::atomic<int> m_frameSize{1};
    uint32_t m_pictureCount = 0;
    uint32_t m_frameNumber = 0;
    int64_t m_rateStart = 0;
    std::atomic<int> m_frameRate{12};
    std::atomic<int> m_divisor{2};
    uint32_t m_targetWidth = 640;
    uint32_t m_targetHeight = 480;
    uint32_t m_targetScale = 1;
    uint32_t m_maxWidth = 640;
    uint32_t m_maxHeight = 480;
    int m_rateCap = 26;
    std::atomic<int> m_windows{0};
    std::atomic<int> m_windowsSinceRateChange{0};
    mutable std::mutex m_optimiseLock;
    // A partner's status reports reach the optimisation as often as it sends them.
    rdhelper::LogRepeatLimiter m_logLimiter{[] { return std::wstring(L"Camera"); }};
    bool m_dropping = false;
    int m_flips = 0;
    int m_dropped = 0;
    int64_t m_lastDropReport = 0;
    int m_lqMaxFps = 12;
    int m_cpuMax = 500;
    int m_cpuMin = 300;
};

} // namespace rdmultimedia
