// One session's part in the consent to recording video and voice (partner command type 81). A
// participant that records asks this user: the question is shown without waiting, and either
// button, or its count-down (which denies), sends the answer to the asker. A participant that this
// side's recorder asked answers: its answer enables or disables the recording of that participant.
// Open questions are closed with the object, as they are with their session.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
class IMessageBox;
} // namespace rdshared

namespace rdgui {

class CSessionRecorder;

class RecordingConsent : public std::enable_shared_from_this<RecordingConsent> {
public:
    static constexpr uint8_t kType = 81;
    static constexpr uint8_t ParamRecordingId = 0;
    // Present only in an answer: 1 allowed, 0 denied.
    static constexpr uint8_t ParamAllowed = 1;
    // Seconds the question stays open; the setting "MsgBoxDefaultTimeout" when absent.
    static constexpr uint8_t ParamTimeout = 2;
    // The display-name options of the asker in the question's title.
    static constexpr int kNameOptions = 60;
    static constexpr std::size_t kMaxNameLength = 60;
    // Questions open at once: an asker's repeat of an open question shows no second box, and a
    // partner cannot stack up boxes past this many.
    static constexpr std::size_t kMaxOpenQuestions = 16;

    // The session's recorder for a recording ID; empty where the session records nothing.
    using RecorderLookup = std::function<std::shared_ptr<CSessionRecorder>(const std::wstring& recordingId)>;

    // The session's socket (answers go out through it) and connection parameters (the
    // participants' names).
    static std::shared_ptr<RecordingConsent> Create(std::weak_ptr<rdshared::CPseudoSocket> socket,
                                                    std::shared_ptr<rdshared::CConnectParam> params,
                                                    RecorderLookup recorders = {});
    ~RecordingConsent();
    RecordingConsent(const RecordingConsent&) = delete;
    RecordingConsent& operator=(const RecordingConsent&) = delete;

    // A partner command of type 81 (any thread): a question is asked on the main thread, an
    // answer goes to the recorder. True for every command of the type.
    bool Received(const rdhelper::BCommand& command);
    // The answer to the participant that asked (main thread).
    void SendRecordingConsent(const rdhelper::ParticipantIdentifier& participant, const std::wstring& recordingId,
                              bool allowed);
    // Closes the questions still open.
    void CloseQuestions();

private:
    RecordingConsent(std::weak_ptr<rdshared::CPseudoSocket> socket, std::shared_ptr<rdshared::CConnectParam> params,
                     RecorderLookup recorders);

    using QuestionKey = std::pair<rdhelper::ParticipantIdentifier, std::wstring>;

    void Ask(const rdhelper::ParticipantIdentifier& sender, const std::wstring& recordingId, uint32_t timeout);
    void Answered(uint32_t question, const rdhelper::ParticipantIdentifier& sender, const std::wstring& recordingId,
                  bool allowed);
    std::wstring DisplayName(const rdhelper::ParticipantIdentifier& participant) const;

    const std::weak_ptr<rdshared::CPseudoSocket> m_socket;
    const std::shared_ptr<rdshared::CConnectParam> m_params;
    const RecorderLookup m_recorders;
    std::mutex m_lock;
    uint32_t m_nextQuestion = 0;
    std::map<uint32_t, std::shared_ptr<rdshared::IMessageBox>> m_questions;
    // The questions asked and not yet answered or closed, including those still on their way to
    // the main thread.
    std::set<QuestionKey> m_asked;
    bool m_loggedFull = false;
    // The partner sends answers as often as it likes; their lines go through this.
    rdhelper::LogRepeatLimiter m_log{[] { return std::wstring(L"RecordingConsent"); }};
};

} // namespace rdgui
