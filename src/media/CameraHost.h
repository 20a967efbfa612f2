// What the camera's encoder control needs of the rest of the program: the media lock, the
// sessions that carry video, the media events, the clock and the quality of service of the sent
// stream. The process's own serves the program; tests hand the camera one of their own.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CVideoFrame;

// The receivers' side of the camera stream as the camera reads it.
class ICameraQoS {
public:
    virtual ~ICameraQoS() = default;
    virtual void ReportFrameSent(uint32_t frameNumber, int64_t sentMicroseconds, uint32_t size) = 0;
    // True when the acknowledgement completed a measurement window; then the out values are set.
    virtual bool ReportAcknowledgement(const std::weak_ptr<rdshared::CServerClientBase>& session,
                                       const rdhelper::ParticipantIdentifier& participant, uint32_t frameNumber,
                                       int divisor, int& bandwidth, int& frameSize) = 0;
    virtual void GetRequestedSize(uint32_t& width, uint32_t& height) = 0;
    virtual void GetSizeLimit(uint32_t& width, uint32_t& height) = 0;
    virtual void IgnoreParticipant(const rdhelper::ParticipantIdentifier& participant, bool ignore) = 0;
    virtual bool IsAnyParticipantIgnored() = 0;
    // 26, 12, 6 or 2 frames a second, from how far the receivers lag behind.
    virtual int GetMaxFrameRate() = 0;
    virtual bool MustDropFrames() = 0;
};

class ICameraHost {
public:
    // Media event types the camera fires.
    static constexpr uint32_t kEventSelfView = 258;
    static constexpr uint32_t kEventCameraFlags = 260;

    virtual ~ICameraHost() = default;
    virtual std::recursive_mutex& MediaLock() = 0;
    virtual bool IsVideoChannelActive() = 0;
    // Pictures are taken only while the server GUI object exists (start-up to shut-down).
    virtual bool IsServerGuiPresent() = 0;
    virtual uint32_t CaptureDeviceCount() = 0;
    virtual void FireEvent(uint32_t type, const std::shared_ptr<CVideoFrame>& picture, uint32_t value) = 0;
    // Every session whose active channels hold video gets the command (send class 64).
    virtual void SendToVideoSessions(const rdhelper::BCommand& command) = 0;
    // Clears the video bit of every session that carries video.
    virtual void StopVideoOfSessions() = 0;
    virtual int64_t MonotonicMilliseconds() = 0;
    virtual int64_t MicrosecondsNow() = 0;
    virtual ICameraQoS& QoS() = 0;
};

// The program's host: its session managers, the server GUI object and the real clocks.
std::shared_ptr<ICameraHost> MakeProcessCameraHost();
// The process-wide bookkeeping of the camera's receivers, as the program's host reads it.
std::unique_ptr<ICameraQoS> MakeReceiverQoS();

} // namespace rdmultimedia
