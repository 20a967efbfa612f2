// Records a running session into a recorded session file (.rds). The recorder is attached to one
// session and looks like a socket to it, so the session sends its screen into it as into a
// partner. This base holds the state machine (start, pause, resume, stop, each run on the main
// thread), the temporary file and the state event; the host side's recorder derives from it and
// supplies the screen. Always owned by a shared pointer.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/ParticipantIdentifier.h"
#include "session/CDataBuffer.h"
#include "session/CEventHub.h"
#include "session/CPseudoSocket.h"
#include "session/RecordedSessionFile.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct CRect;

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CBitmapBuffer;
class CServerClientBase;
class CTileArraySessionRecorder;
struct EncodedUpdate;
}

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

    // The recording's files: "RondelmarkSession <stamp>.tmp.rds" in the private temporary folder.
    static constexpr const wchar_t* kTemporaryFilePrefix = L"RondelmarkSession ";
    static constexpr const wchar_t* kTemporaryFileSuffix = L".tmp.rds";
    // The name options of the partner's name in the destination name.
    static constexpr int kPartnerNameOptions = 60;
    // Keyframes are due this long after the last one; a resume makes one due at once.
    static constexpr uint32_t kKeyframeIntervalMs = 10000;
    // The participants choose the keys of the kept source commands and voice channels, and every
    // block repeats them all: past this many, new keys are recorded but not kept.
    static constexpr size_t kMaxKeptPerKind = 1024;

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

    // Called by the derived recorder once it holds the first keyframe: the file is opened then.
    void KeyframeReady();
    // Asked by the host session before it sends a screen update: whether that update should be
    // a keyframe (one is due every kKeyframeIntervalMs while recording or starting).
    bool ShouldGenerateKeyframe();

    // The handler road: a command of the session, dispatched by its type to what records it.
    void ProcessCommand(const rdhelper::BCommand& command);

    // The VoIP receiver initialisation (type 84) and the channel data (type 87) of a participant,
    // serialized; repeated at the start of every block.
    struct VoIPChannelInitialization {
        rdhelper::ByteArrayTuple initReceiver;
        rdhelper::ByteArrayTuple channelData;
    };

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

    // The socket road: nothing is ever received; the screen updates (type 2) and keyframes (type
    // 25) that the session sends are recorded, a keyframe beginning a new block.
    int Receive(std::shared_ptr<rdhelper::BCommand>& command, bool wait) override;
    bool Send(rdhelper::BCommand& command, uint32_t sendClass, uint32_t destinations, ReplyCallback reply,
              uint32_t timeoutSeconds) override;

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

protected:
    CSessionRecorder();

    // The shared pointer that owns this recorder.
    std::shared_ptr<CSessionRecorder> SharedFromThis();
    std::shared_ptr<rdshared::CServerClientBase> LockSession() const;

    // Called after start, pause, resume and stop; empty here.
    virtual void OnStateChanged() {}
    // Called by the stop step before the reset; empty here.
    virtual void OnRecordingStopped() {}

    // The main-thread steps.
    virtual bool InternalRecordStart();
    virtual void RecordStop(const std::shared_ptr<rdshared::CServerClientBase>& session);
    virtual void PauseRecording();
    virtual void ResumeRecording();

    void SetNewStateAndTriggerEvent(RecorderState state);
    void RaiseStateChangedEvent(RecorderState state);
    void ResetRecording();

    // The header lines of the file, written before its first block.
    bool WriteFileHeader(const RecordedSessionHeader& header);
    // Appends a record of the serialized command at the recording's current time, while the
    // file is open (recording or paused); with marker, a record of the marker command first. A
    // keyframe (type 25) empties the block and begins it with the kept state commands.
    void AddToBuffer(const uint8_t* bytes, uint32_t count, bool withMarker = false);
    void AddCommand(const rdhelper::BCommand& command, bool withMarker);
    // Compresses the gathered records into the file as one block, after the header when the file
    // has none yet. False when the header cannot be written (the records stay) or the block fails.
    bool WriteCompressedBlock();
    // The header values from the live session; false without one.
    virtual bool BuildFileHeader(RecordedSessionHeader& header);

    // A region of a screen bitmap as a screen update (a keyframe, type 25, or type 2) sent into
    // the recorder itself.
    void CreateUpdateFromBuffer(const std::shared_ptr<rdshared::CBitmapBuffer>& bitmap, const CRect& rect,
                                bool keyframe);
    void CreateAndSendUpdate(uint8_t type, const rdshared::EncodedUpdate& update);

    // Supplied by the derived recorder, which holds the screen.
    // Encodes the rectangle of the held screen and sends it in through CreateUpdateFromBuffer.
    virtual void CreateUpdateFromRegion(const CRect& rect);
    // The bytes to record for a screen update; false drops the update. Here: the update as it is.
    virtual bool SerializeUpdate(const rdhelper::BCommand& update, rdhelper::ByteArrayTuple& serialized);
    // Records the tiles that a cache-restore update (encoding 16) restores; false when it cannot.
    virtual bool RestoreCachedTiles(const rdhelper::BCommand& update);
    // Whether the participant's own commands (sources, VoIP) are recorded; all are here.
    virtual bool IsParticipantRecorded(const rdhelper::ParticipantIdentifier& participant) const;
    bool IsCommandOfRecordedParticipant(const rdhelper::BCommand& command) const;

    // The derived recorder's tile-array recorder, whose known JPEG headers each block starts afresh.
    void SetTileArraySessionRecorder(std::shared_ptr<rdshared::CTileArraySessionRecorder> recorder);
    // Ends the file: the final record, the last block, the end marker and the metadata. False,
    // and nothing to store, when the recording had not begun or the file is incomplete or broken.
    bool FinalizeAndCloseTempFile();

    // Milliseconds since the start, pauses excluded.
    uint32_t RecordingTime() const;

    // The local time that names the file; the system's unless a test sets its own.
    void SetWallClock(WallClock clock);

    mutable std::recursive_mutex m_StateLock;
    std::recursive_mutex m_BufferLock;

private:
    bool OpenTemporaryFile(const std::wstring& stamp);

    void ProcessPending();
    void FlushKeyframe();
    void AddRecord(uint32_t time, const uint8_t* bytes, uint32_t count);
    void AddKeptState(uint32_t time);
    void UpdateMetadataParticipants();
    void RecordDisplayParams(const rdhelper::BCommand& command);
    void RecordCursor(const rdhelper::BCommand& command);
    void RecordSourceInfo(const rdhelper::BCommand& command);
    void RecordStateInfo(const rdhelper::BCommand& command);
    void RecordMarker(const rdhelper::BCommand& command);
    void RecordCompressedUpdate(const rdhelper::BCommand& command);
    void RecordVoIP(const rdhelper::BCommand& command);
    void RecordCommand(const rdhelper::BCommand& command);
    bool IsRecordableUpdate(const rdhelper::BCommand& update) const;
    static void KeepGenerationUpdate(std::shared_ptr<rdhelper::BCommand>& slot, const rdhelper::BCommand& update);
    void StopIfActive(const std::shared_ptr<rdshared::CServerClientBase>& session);
    void PostStep(void (CSessionRecorder::*step)());
    void PostStop();

    mutable std::recursive_mutex m_SessionLock;
    std::weak_ptr<rdshared::CServerClientBase> m_Session;
    std::weak_ptr<IScreenSource> m_RemoteDesktop;

    std::atomic<uint32_t> m_State{RecorderStateNone};
    uint32_t m_StartTime = 0;
    uint32_t m_PauseStartTime = 0;
    uint32_t m_LastKeyframeTime = 0;

    std::ofstream m_File;
    std::unique_ptr<RecordedSessionWriter> m_Writer; // while the file is open
    RecordingMetadata m_Metadata;
    std::vector<uint8_t> m_Block;
    std::wstring m_TemporaryFilePath;

    bool m_KeyframeFlushEnabled = false;
    bool m_WaitingForKeyframe = true;
    bool m_KeyframeRequested = false;
    int m_KeyframeCount = 0;
    int m_VideoKeyframeIndex = -1;
    std::wstring m_DateText;
    rdhelper::ByteArrayTuple m_MarkerCommand;

    // The command being sent through the socket road.
    CDataBuffer m_Pending;
    // Kept state commands, repeated at the start of every block; they live across recordings.
    rdhelper::ByteArrayTuple m_DisplayParams;
    uint32_t m_DisplayGeneration = 0; // parameter 14 of the display parameters
    uint32_t m_DisplayParam246 = 0;
    rdhelper::ByteArrayTuple m_Cursor;
    std::shared_ptr<rdhelper::BCommand> m_FirstGenerationUpdate;
    std::shared_ptr<rdhelper::BCommand> m_SecondGenerationUpdate;
    rdhelper::ByteArrayTuple m_StateCommand;
    mutable std::mutex m_SourceLock;
    std::map<std::pair<rdhelper::ParticipantIdentifier, uint32_t>, rdhelper::ByteArrayTuple> m_SourceCommands;
    std::mutex m_VoIPLock;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<VoIPChannelInitialization>> m_VoIPChannels;
    std::shared_ptr<rdshared::CTileArraySessionRecorder> m_TileArrayRecorder;
    bool m_VideoKeyframeSeen = false;
    uint32_t m_VideoTimeBase = 0;
    bool m_MarkerSeen = false;

    StoreMode m_StoreMode = StoreInteractively;
    std::wstring m_StorageDirectory;
    WallClock m_WallClock;
};

} // namespace rdgui
