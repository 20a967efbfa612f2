// Records a running session into a recorded session file (.rds). The recorder is attached to one
// session and looks like a socket to it, so the session sends its screen into it as into a
// partner; the session's handler of received commands hands it the partner's commands as well.
// This base holds the state machine (start, pause, resume, stop, each run on the main thread), the
// temporary file, the state event, the capture of commands into blocks that each begin with a
// keyframe and the state of that moment, and the participants' consent to the recording of their
// video and voice. The host side's recorder derives from it and supplies the screen. Always owned
// by a shared pointer.
//
// Lock order: the state mutex, then the buffer mutex (Send takes the two as a pair); the source,
// VoIP, consent and identifier locks are taken last and never held while another is taken.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/ParticipantIdentifier.h"
#include "screen/CDataBuffer.h"
#include "session/CEventHub.h"
#include "session/CPseudoSocket.h"
#include "screen/CRect.h"
#include "screen/RecordedSessionFile.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace boost::system {
class error_code;
}

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdmultimedia {
class VoiceSender;
}

namespace rdshared {
class CBitmapBuffer;
class CServerClientBase;
class CTileArraySessionRecorder;
class CTileCache;
class JpegHeaderCache;
struct EncodedUpdate;
} // namespace rdshared

namespace rdgui {

class RecordedSessionWriter;

enum RecorderState : uint32_t {
    RecorderStateNone = 0, // before the constructor's reset: every request fails
    Recording = 1,
    Paused = 2,
    Stopped = 3,
    Starting = 4, // waiting for the first keyframe of the screen
};

enum StoreMode : uint32_t {
    StoreSilently = 1,     // automatic recording: no question, numbered names
    StoreInteractively = 2 // a predefined folder or the save panel, with error boxes
};

class CSessionRecorder : public rdshared::CPseudoSocket, public rdshared::IEventHandler {
public:
    enum Action : int { ActionStart = 1, ActionPause = 2, ActionStop = 3 };

    // What the recorder needs of the session's screen source: its name for the partners' questions.
    class IScreenSource {
    public:
        virtual ~IScreenSource() = default;
        virtual std::wstring GetNameText() const = 0;
    };

    // A media event of the own camera and microphone.
    struct MediaEvent {
        uint32_t kind = 0;
        std::shared_ptr<const void> videoFrame;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
    };
    static constexpr uint32_t kMediaCameraFrame = 258;
    static constexpr uint32_t kMediaVoiceData = 259;
    static constexpr uint32_t kMediaVoiceEnd = 264;

    // The encoder of the own camera's frames; nothing for a frame it holds back.
    class IOwnVideoEncoder {
    public:
        virtual ~IOwnVideoEncoder() = default;
        virtual std::optional<rdhelper::ByteArrayTuple> Encode(const MediaEvent& frame) = 0;
    };

    // A participant's consent to the recording of its video and voice.
    enum ConsentState : uint32_t { ConsentPending = 0, ConsentEnabled = 1, ConsentDisabled = 2 };
    struct ConsentEntry {
        uint32_t state = ConsentPending;
        int64_t time = 0; // local seconds when the state was set or the last request went out
        uint32_t retries = 0;
    };

    // The initialisation of a participant's VoIP receiver (type 84) and its channel data (type
    // 87), repeated at the start of every block.
    struct VoIPChannelInitialization {
        rdhelper::ByteArrayTuple initReceiver;
        rdhelper::ByteArrayTuple channelData;
    };

    // The recording's files: "RondelmarkSession <stamp>.tmp.rds" in the private temporary folder.
    static constexpr const wchar_t* kTemporaryFilePrefix = L"RondelmarkSession ";
    static constexpr const wchar_t* kTemporaryFileSuffix = L".tmp.rds";
    // The name options of the partner's name in the destination name and the header.
    static constexpr int kPartnerNameOptions = 60;
    // Keyframes are due this long after the last one; a resume makes one due at once.
    static constexpr uint32_t kKeyframeIntervalMs = 10000;
    // Consent: a scheduled pass waits this long; a request is repeated after this long without an
    // answer, at most this many times.
    static constexpr uint32_t kConfirmationDelayMs = 5000;
    static constexpr int64_t kConfirmationTimeoutSeconds = 30;
    static constexpr uint32_t kMaxConfirmationRetries = 2;
    // The participants choose the keys of the kept source commands and voice channels, and every
    // block repeats them all: past this many keys, or this many kept bytes, a new one is recorded
    // but not kept. A display parameters, cursor, state command or video generation update larger
    // than that is not kept either.
    static constexpr size_t kMaxKeptPerKind = 1024;
    static constexpr size_t kMaxKeptBytesPerKind = 4u << 20;
    // Consent entries are never removed, and metadata entries last for the recording, while
    // participants come and go: past this many, a new participant gets none (and is not recorded).
    static constexpr size_t kMaxConsentEntries = 4096;
    static constexpr size_t kMaxMetadataParticipants = 4096;
    // A keyframe of the partner's begins a block only this long after the last one began.
    static constexpr uint32_t kMinPartnerBlockIntervalMs = 1000;
    // The largest block the recording's reader takes.
    static constexpr uint32_t kMaxBlockBytes = 256u << 20;

    // Command types the recorder captures or builds (class 4).
    enum CommandType : uint8_t {
        TypeFinal = 0,
        TypeDisplayParams = 1,
        TypeUpdate = 2,
        TypeCursor = 12,
        TypeKeyframe = 25,
        TypeCompressedUpdate = 36,
        TypeSourceInfo = 41,
        TypeVideoControl = 42,
        TypeVoiceData = 43,
        TypeVideoData = 44,
        TypeVoiceEnd = 54,
        TypeMarker = 73,
        TypeStateInfo = 74,
        TypeVideoKeyframeIndex = 77,
        TypeParticipantEnabled = 79,
        TypeRecordingConfirmation = 81,
        TypeVoIPInitReceiver = 84,
        TypeVoIPData = 85,
        TypeVoIPOther = 86,
        TypeVoIPChannelData = 87,
    };
    // Parameters of the commands the recorder reads.
    static constexpr uint8_t kParamUpdateEncoding = 0;
    static constexpr uint8_t kParamUpdatePayload = 5;
    static constexpr uint8_t kParamDisplayGeneration = 14; // of the display parameters
    static constexpr uint8_t kParamCursorShape = 4;
    static constexpr uint8_t kParamNotRecorded = 15;
    static constexpr uint8_t kParamVideoStatus = 20;
    static constexpr uint8_t kParamVideoTime = 21;
    static constexpr uint8_t kParamVideoFlags = 34;
    static constexpr uint8_t kParamGeneration = 246;
    static constexpr uint8_t kParamSourceKind = 1;
    static constexpr uint8_t kParamRecordedBy = 245; // 3 screen, 4 voice, 5 video
    static constexpr uint8_t kEncodingCacheRestore = 16;
    static constexpr uint8_t kEncodingVideo = 19;

    using WallClock = std::function<std::time_t()>;

    ~CSessionRecorder() override;

    // Read without the state mutex.
    bool IsRecording() const { return m_State.load() == Recording; }
    bool IsPaused() const { return m_State.load() == Paused; }
    bool IsStopped() const { return m_State.load() == Stopped; }
    bool IsStarting() const { return m_State.load() == Starting; }
    RecorderState GetState() const { return static_cast<RecorderState>(m_State.load()); }

    // Requests, from any thread; true when the step was handed to the main thread.
    bool RequestStart(StoreMode mode, const std::wstring& storageDirectory);
    bool RequestStop();
    bool RequestPause();
    bool RequestAction(int action);

    // Asked by the host session before it sends a screen update: true when a keyframe is due
    // (the first one, and every 10 s).
    bool ShouldGenerateKeyframe();
    // Called by the derived recorder once it holds the first keyframe: the file is opened then.
    void KeyframeReady();

    virtual void SetSession(const std::shared_ptr<rdshared::CServerClientBase>& session);
    virtual void SetRemoteDesktop(const std::weak_ptr<IScreenSource>& screenSource);
    virtual bool IsSameSession(const std::weak_ptr<rdshared::CServerClientBase>& session) const;
    virtual void DetachSession();
    virtual void RegisterForEvents() = 0;
    virtual void UnregisterFromEvents() = 0;
    virtual bool HasDesktop() { return false; }
    virtual bool GenerateKeyframe() { return false; }
    virtual void AutoStart() = 0;
    // True unless a live session is attached whose ID the event's property 1000 carries.
    virtual bool IsOtherSession(const rdshared::CEventProperties& properties) const;

    // The socket side: nothing is ever received; the screen updates and keyframes the session
    // sends are recorded.
    int Receive(std::shared_ptr<rdhelper::BCommand>& command, bool wait) override;
    bool Send(rdhelper::BCommand& command, uint32_t sendClass, uint32_t destinations, ReplyCallback reply,
              uint32_t timeoutSeconds) override;

    // The handler road: a command of the session or of the partner, recorded by its type.
    void ProcessCommand(const rdhelper::BCommand& command);
    virtual void RecordDisplayParams(const rdhelper::BCommand& command);
    virtual void RecordCursor(const rdhelper::BCommand& command);
    virtual void RecordSourceInfo(const rdhelper::BCommand& command);
    virtual void RecordStateInfo(const rdhelper::BCommand& command);
    virtual void RecordMarker(const rdhelper::BCommand& command);
    virtual void RecordCommand(const rdhelper::BCommand& command);
    virtual void RecordCompressedUpdate(const rdhelper::BCommand& command);
    virtual void RecordVoIP(const rdhelper::BCommand& command);
    virtual void ReceivedVoIPData(const rdhelper::BCommand& /*command*/) {}
    virtual void Received_VoIPInitReceiver(const rdhelper::BCommand& command);
    virtual void ReceivedVoIPChannelData(const rdhelper::BCommand& command);

    // The tile-array recorder that re-encodes the session's tile updates; the derived recorder
    // makes it from the display parameters. Null when the values make no grid.
    void CreateTileArrayRecorder(uint32_t quality, int32_t tileSize, int32_t width, int32_t height,
                                 int32_t bitsPerPixel, std::shared_ptr<rdshared::CTileCache> tileCache,
                                 std::shared_ptr<rdshared::JpegHeaderCache> headerCache);
    void ReleaseTileArrayRecorder();
    std::shared_ptr<rdshared::CTileArraySessionRecorder> GetTileArrayRecorder() const;

    // Consent. Participants whose recording is not enabled have none of their video, voice or
    // source commands recorded; the own participant is enabled when the file is opened.
    bool IsParticipantRecorded(const rdhelper::ParticipantIdentifier& participant) const;
    void SetParticipantRecording(const rdhelper::ParticipantIdentifier& participant, bool enabled);
    std::optional<ConsentEntry> GetConsentEntry(const rdhelper::ParticipantIdentifier& participant) const;
    // Asks the partners who have not answered yet, when the settings want it: at once, or 5 s
    // after the last of several delayed triggers.
    void ScheduleConfirmationPass(bool delayed);
    void SendConfirmationRequests(const boost::system::error_code& result);
    // The own participant's 8 bytes; empty while the session has no own identifier.
    rdhelper::ByteArrayTuple GetMyParticipantIdBytes();

    // The own camera and voice.
    void SetOwnVideo(bool enable);
    void SetOwnVoIP(bool enable);
    void HandleMediaEvent(const MediaEvent& event);

    // The file name a finished recording is stored under: "<partner>_<date>.rds", with the
    // number placeholder "%1%" before the extension for the silent store.
    std::wstring GenerateDestinationFileName(bool silent) const;
    // The same from its parts. The partner's name comes from the partner, so everything that
    // would make it more than a plain name (separators, control characters, excess length) is
    // replaced or cut.
    static std::wstring BuildDestinationFileName(const std::wstring& partnerName, const std::wstring& dateText,
                                                 bool silent);

    // The temporary file of the recording in progress; empty while stopped.
    std::wstring GetTemporaryFilePath() const;
    // "%Y-%m-%d %H.%M" of the local start time; empty before the file is opened.
    std::wstring GetDateText() const;
    StoreMode GetStoreMode() const;
    std::wstring GetStorageDirectory() const;
    int GetKeyframeCount() const;

protected:
    CSessionRecorder();

    // The shared pointer that owns this recorder.
    std::shared_ptr<CSessionRecorder> SharedFromThis();
    std::shared_ptr<rdshared::CServerClientBase> LockSession() const;

    // Called after start, pause, resume and stop; empty here.
    virtual void OnStateChanged() {}
    // Called by the stop step before the reset; empty here.
    virtual void OnRecordingStopped() {}

    // Supplied by the derived recorder, which holds the screen: encode a rectangle of it into the
    // recording (through CreateUpdateFromBuffer); the bytes to record for a screen update, false
    // when its cached data is missing; the tiles a cache-restore update takes from the tile cache,
    // recorded through AddCommand.
    virtual void CreateUpdateFromRegion(const CRect& rect) = 0;
    virtual bool SerializeUpdate(const rdhelper::BCommand& update, rdhelper::ByteArrayTuple& serialized) = 0;
    virtual bool RestoreCachedTiles(const rdhelper::BCommand& update) = 0;
    // Whether the session lists the participant among those that added an audio or video source;
    // only they are asked for consent.
    virtual bool HasAudioVideoSource(const std::shared_ptr<rdshared::CServerClientBase>& session,
                                     const rdhelper::ParticipantIdentifier& participant) const;
    // The encoder of the own camera when it captures, with its initialisation command. This
    // process has no camera: none.
    virtual std::shared_ptr<IOwnVideoEncoder> CreateOwnVideoEncoder(rdhelper::BCommand& initialization);

    // The main-thread steps.
    virtual bool InternalRecordStart();
    virtual void RecordStop(const std::shared_ptr<rdshared::CServerClientBase>& session);
    virtual void PauseRecording();
    virtual void ResumeRecording();

    void SetNewStateAndTriggerEvent(RecorderState state);
    void RaiseStateChangedEvent(RecorderState state);
    void ResetRecording();

    // The screen region of a bitmap the derived recorder holds, as a screen update (type 2) or a
    // keyframe (type 25) sent into the recorder itself.
    void CreateUpdateFromBuffer(const std::shared_ptr<rdshared::CBitmapBuffer>& bitmap, const CRect& rect,
                                bool keyframe);
    void CreateAndSendUpdate(uint8_t type, const rdshared::EncodedUpdate& update);

    // Records of commands while the file is open (recording or paused), with the participant
    // marker before them when asked. A keyframe begins with the state records of its moment.
    void AddCommand(const rdhelper::BCommand& command, bool withMarker);
    void AddCommand(const rdhelper::ByteArrayTuple& serialized, bool withMarker);
    bool AddToBuffer(const uint8_t* bytes, uint32_t count, bool withMarker);
    bool IsCommandOfRecordedParticipant(const rdhelper::BCommand& command) const;

    // Ends the file: the final record, the last block, the end marker and the metadata. False,
    // and nothing to store, when the recording had not begun or the file is incomplete or broken.
    bool FinalizeAndCloseTempFile();

    // Milliseconds since the start, pauses excluded.
    uint32_t RecordingTime() const;

    // The local time that names the file and dates the consent answers; the system's unless a
    // test sets its own.
    void SetWallClock(WallClock clock);
    std::time_t WallNow() const;

    mutable std::recursive_mutex m_StateLock;
    std::recursive_mutex m_BufferLock;
    // Under the buffer mutex; smaller only in tests.
    uint32_t m_MaxBlockBytes = kMaxBlockBytes;

private:
    bool OpenTemporaryFile(const std::wstring& stamp);
    void StopIfActive(const std::shared_ptr<rdshared::CServerClientBase>& session);
    void PostStep(void (CSessionRecorder::*step)());
    void PostStop();

    void ProcessPending();
    void FlushKeyframe();
    void WriteRecordHeader(uint32_t time);
    void AppendRecord(uint32_t time, const uint8_t* bytes, uint32_t count);
    // Each record only while the block stays within `room` bytes.
    void AppendStateRecords(uint32_t time, uint64_t room);
    bool WriteCompressedBlock();
    bool WriteHeader();
    void UpdateMetadataParticipants();
    void KeepStateCommand(rdhelper::ByteArrayTuple& slot, const rdhelper::ByteArrayTuple& serialized);
    void KeepGenerationUpdate(std::shared_ptr<rdhelper::BCommand>& slot, const rdhelper::BCommand& update);
    bool IsRecordableUpdate(const rdhelper::BCommand& update) const;
    void AddSerialized(const rdhelper::ByteArrayTuple& serialized, bool withMarker);
    void SendConfirmationRequest(const std::shared_ptr<rdshared::CServerClientBase>& session,
                                 const rdhelper::ParticipantIdentifier& participant);
    static std::optional<CRect> GetCompressedUpdateRect(const rdhelper::BCommand& command);

    mutable std::recursive_mutex m_SessionLock;
    std::weak_ptr<rdshared::CServerClientBase> m_Session;
    std::weak_ptr<IScreenSource> m_RemoteDesktop;

    std::shared_ptr<rdshared::CTileArraySessionRecorder> m_TileArrayRecorder; // under the state mutex
    uint32_t m_DisplayGeneration = 0;   // parameter 14 of the last display parameters
    uint32_t m_DisplayParam246 = 0;     // its parameter 246
    int m_VideoKeyframeIndex = -1;

    std::atomic<uint32_t> m_State{RecorderStateNone};
    uint32_t m_StartTime = 0;
    uint32_t m_PauseStartTime = 0;
    uint32_t m_LastKeyframeTime = 0;
    uint32_t m_BlockStartTime = 0; // monotonic milliseconds

    std::ofstream m_File;
    std::unique_ptr<RecordedSessionWriter> m_Writer; // while the file is open
    RecordingMetadata m_Metadata;
    CDataBuffer m_BlockBuffer;   // the records since the last keyframe
    CDataBuffer m_PendingBuffer; // the command being sent into the recorder

    // Kept state: the newest of each kind, repeated at the start of every block.
    rdhelper::ByteArrayTuple m_DisplayParams;
    rdhelper::ByteArrayTuple m_Cursor;
    std::shared_ptr<rdhelper::BCommand> m_FirstGenerationUpdate;
    std::shared_ptr<rdhelper::BCommand> m_SecondGenerationUpdate;
    rdhelper::ByteArrayTuple m_StateCommand;
    std::wstring m_TemporaryFilePath;

    bool m_KeyframeFlushEnabled = false;
    bool m_WaitingForKeyframe = true;
    bool m_KeyframeRequested = false;
    int m_KeyframeCount = 0;
    std::wstring m_DateText;

    bool m_VideoKeyframeSeen = false;
    uint32_t m_VideoTimeBase = 0;
    rdhelper::ByteArrayTuple m_MarkerCommand;

    mutable std::mutex m_SourceLock;
    std::map<std::pair<rdhelper::ParticipantIdentifier, uint32_t>, rdhelper::ByteArrayTuple> m_SourceCommands;
    size_t m_SourceBytes = 0;
    mutable std::mutex m_VoIPLock;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<VoIPChannelInitialization>> m_VoIPChannels;
    size_t m_VoIPBytes = 0;
    // Lines that the participants' commands can repeat at their rate.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;

    // The process's voice sender while it hands this recorder the own voice commands of the
    // session it was registered for; under the state lock.
    std::shared_ptr<rdmultimedia::VoiceSender> m_VoiceSender;
    int m_VoiceSenderSession = 0;

    std::atomic<bool> m_OwnVideoActive{false};
    std::atomic<bool> m_OwnVoiceActive{false};
    std::atomic<bool> m_MarkerSeen{false};
    std::shared_ptr<IOwnVideoEncoder> m_OwnVideoEncoder; // std::atomic_load / atomic_store

    std::mutex m_ParticipantIdLock;
    rdhelper::ByteArrayTuple m_OwnIdBytes;

    mutable std::shared_mutex m_ConsentLock;
    std::map<rdhelper::ParticipantIdentifier, ConsentEntry> m_Consent;
    std::mutex m_TimerLock;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_ConfirmationTimer;

    StoreMode m_StoreMode = StoreInteractively;
    std::wstring m_StorageDirectory;
    bool m_Stopping = false; // under the state mutex, while the stop step runs
    std::optional<std::pair<StoreMode, std::wstring>> m_StartAfterStop;
    mutable std::mutex m_WallClockLock;
    WallClock m_WallClock;
};

} // namespace rdgui
