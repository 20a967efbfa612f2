// Records a running session into a recorded session file (.rds). The recorder is attached to one
// session and looks like a socket to it, so the session sends its screen into it as into a
// partner. This base holds the state machine (start, pause, resume, stop, each run on the main
// thread), the temporary file and the state event; the host side's recorder derives from it and
// supplies the screen. Always owned by a shared pointer.
#pragma once

#include "core/ByteArrayTuple.h"
#include "session/CEventHub.h"
#include "session/CPseudoSocket.h"
#include "session/RecordedSessionFile.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdshared {
class CServerClientBase;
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

    // The socket side: nothing is ever received; what the session sends stays in the recorder.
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
    // file is open (recording or paused).
    void AddToBuffer(const uint8_t* bytes, uint32_t count);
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

    StoreMode m_StoreMode = StoreInteractively;
    std::wstring m_StorageDirectory;
    WallClock m_WallClock;
};

} // namespace rdgui
