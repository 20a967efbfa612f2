/*
 * Handles both directions of the recording consent: a partner's question becomes a message box on
 * the main thread, a partner's answer goes to the recorder. Received tells the two apart, reserves
 * a question and hands it to Ask; a button then leads through Answered to SendRecordingConsent.
 * m_asked holds a question from receipt until it is answered or closed, m_questions holds its box
 * once Ask has one. m_lock guards both and is released before boxes are shown or closed and before
 * an answer is sent. Pending calls hold the object weakly and do nothing once it is gone.
 */
#include "gui/remote/RecordingConsent.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/PartnerText.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "screen/CSessionRecorder.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::IMessageBox;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// The flag the question's two buttons carry.
constexpr int kButtonFlags = 2;

} // namespace

// The constructor is private, so objects come from here already owned by a shared_ptr;
// weak_from_this in Received and Ask would otherwise yield an empty pointer and the question would
// never be shown.
std::shared_ptr<RecordingConsent> RecordingConsent::Create(std::weak_ptr<rdshared::CPseudoSocket> socket,
                                                           std::shared_ptr<rdshared::CConnectParam> params,
                                                           RecorderLookup recorders)
{
    return std::shared_ptr<RecordingConsent>(new RecordingConsent(std::move(socket), std::move(params), std::move(recorders)));
}

RecordingConsent::RecordingConsent(std::weak_ptr<rdshared::CPseudoSocket> socket,
                                   std::shared_ptr<rdshared::CConnectParam> params, RecorderLookup recorders)
    : m_socket(std::move(socket)), m_params(std::move(params)), m_recorders(std::move(recorders))
{
}

RecordingConsent::~RecordingConsent() { CloseQuestions(); }

bool RecordingConsent::Received(const BCommand& command)
{
    if (command.GetType() != kType)
        return false;
    // Without a recording ID neither a question nor an answer can be matched to a recording. The
    // command still counts as handled, because its type belongs here.
    if (!command.HasParam(ParamRecordingId))
        return true;
    const ParticipantIdentifier sender = command.GetParticipantId();
    const std::wstring recordingId = command.GetParamString(ParamRecordingId).value;

    // The presence of this parameter, not its value, marks an answer: a denial carries 0 and must
    // not be taken for a question.
    if (command.HasParam(ParamAllowed)) {
        // The lookup is optional, and calling an empty std::function would throw, so a session
        // without one is treated like one that has no recorder for this ID.
        const std::shared_ptr<CSessionRecorder> recorder = m_recorders ? m_recorders(recordingId) : nullptr;
        if (!recorder)
            return true;
        // Only a partner's own recording is its to allow; the own participant is never asked,
        // so an answer in its name did not come from it.
        const std::shared_ptr<rdshared::CParticipantManager> manager = m_params ? m_params->ParticipantManager : nullptr;
        if (sender == ParticipantIdentifier() || (manager && sender == manager->GetMyParticipantIdentifier())) {
            RD_LOG_LIMITED(m_log, L"answer in a name not the sender's", LogLevel::Warning,
                           boost::wformat(L"RecordingConsent: an answer in the name of participant %1% is ignored") %
                               sender);
            return true;
        }
        const bool allowed = command.GetParamU8(ParamAllowed).value != 0;
        RD_LOG_LIMITED(m_log, L"answer", LogLevel::Info,
                       boost::wformat(L"Participant %1% %2% recording of his/her Video and VoIP") % sender %
                           (allowed ? L"allowed" : L"denied"));
        recorder->SetParticipantRecording(sender, allowed);
        return true;
    }

    uint32_t timeout = 0;
    // A timeout sent with the question is used as it is, zero included; the user's setting applies
    // when the parameter is absent.
    if (command.HasParam(ParamTimeout)) {
        timeout = command.GetParamU32(ParamTimeout).value;
    } else if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        const int32_t seconds = settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout);
        // A negative setting becomes 0 here, since the cast alone would turn -1 into 4294967295
        // seconds.
        timeout = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
    }
    {
        // The key is reserved before the call to the main thread, so a repeat that arrives while
        // the first question is still on its way is already found. Finding, counting and inserting
        // share one lock, which keeps two threads from both passing the limit: with 16 keys
        // present, the next new one is dropped.
        std::lock_guard lock(m_lock);
        if (m_asked.contains({sender, recordingId}))
            return true;  // the open box answers the repeat too
        if (m_asked.size() >= kMaxOpenQuestions) {
            if (!m_loggedFull)
                RD_LOG(LogLevel::Warning, boost::wformat(L"RecordingConsent: %1% questions are open, further ones are "
                                                         L"not shown") % kMaxOpenQuestions);
            m_loggedFull = true;
            return true;
        }
        m_asked.emplace(sender, recordingId);
    }
    // The posted call must not prolong the object's life: a strong pointer would keep the
    // session's questions going after their owner let go.
    std::weak_ptr<RecordingConsent> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak, sender, recordingId, timeout] {
        if (const auto self = weak.lock())
            self->Ask(sender, recordingId, timeout);
    });
    return true;
}

void RecordingConsent::Ask(const ParticipantIdentifier& sender, const std::wstring& recordingId, uint32_t timeout)
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    const std::shared_ptr<IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    uint32_t question = 0;
    {
        std::lock_guard lock(m_lock);
        // CloseQuestions may have run between the reservation and this call. It empties m_asked,
        // so a missing key means that the question must no longer appear.
        const auto asked = m_asked.find({sender, recordingId});
        if (asked == m_asked.end())
            return;  // closed before it was shown
        if (!box) {
            // Giving the reservation back lets a later repeat of the question try again and frees
            // its place under the limit.
            m_asked.erase(asked);
            RD_LOG(LogLevel::Warning, L"RecordingConsent: no dialog views registered, the recording question is not shown");
            return;
        }
        // The number is unique to this box, unlike the key, which can be reserved again later. The
        // box is registered before it is shown, so CloseQuestions can reach it from then on.
        question = ++m_nextQuestion;
        m_questions.emplace(question, box);
    }
    const std::weak_ptr<RecordingConsent> weak = weak_from_this();
    // Builds the handler for one button. The box is owned by m_questions and holds the handlers,
    // so a strong pointer in them would form a cycle that keeps both alive.
    const auto answer = [weak, question, sender, recordingId](bool allowed) {
        return [weak, question, sender, recordingId, allowed] {
            if (const auto self = weak.lock())
                self->Answered(question, sender, recordingId, allowed);
        };
    };
    box->SetTitle(GetLocalizedWString(L"IDS_ACCESS_CONFIRMFOR") + DisplayName(sender));
    box->SetMessage(rdshared::TextKey(L"IDS_ACCESS_ASKCONFIRMATION_TORECORDAUDIOVIDEO"));
    box->SetAlternateButton(GetLocalizedWString(L"IDS_ALLOW"), answer(true), kButtonFlags);
    box->SetDefaultButton(GetLocalizedWString(L"IDS_DENY"), answer(false), kButtonFlags);
    // Unanswered, the question denies.
    box->SetTimer(timeout, IMessageBox::DefaultButton);
    // Closing the box and letting the count-down run out both choose the default button, which is
    // the denying one; consent needs the alternate button.
    box->SetCancelButton(IMessageBox::DefaultButton);
    // A participant's question: it waits, and no key that was meant for another window answers it.
    box->SetFocusButton(IMessageBox::NoButton);
    box->SetBlockedForRemoteInput(true);
    box->Show();
}

void RecordingConsent::Answered(uint32_t question, const ParticipantIdentifier& sender, const std::wstring& recordingId,
                                bool allowed)
{
    {
        std::lock_guard lock(m_lock);
        // Removing the number decides who answers: the first handler gets 1 and goes on, a second
        // press or a press after CloseQuestions gets 0 and sends nothing. A late call from an old
        // box therefore cannot release a newer question with the same key.
        if (m_questions.erase(question) == 0)
            return;  // answered once already
        m_asked.erase({sender, recordingId});
        // A place is free again, so the next time the limit is reached it is logged once more.
        m_loggedFull = false;
    }
    SendRecordingConsent(sender, recordingId, allowed);
}

void RecordingConsent::SendRecordingConsent(const ParticipantIdentifier& participant, const std::wstring& recordingId,
                                            bool allowed)
{
    // The socket is held weakly and may have ended while the box was open; the answer is then
    // dropped.
    const std::shared_ptr<rdshared::CPseudoSocket> socket = m_socket.lock();
    if (!socket)
        return;
    BCommand answer(kType, BCommand::ClassSession);
    answer.SetParamString(ParamRecordingId, recordingId);
    answer.SetParamU8(ParamAllowed, allowed ? 1 : 0);
    answer.SetParamU32(BCommand::ParamStreamSelector, 1);
    // Addresses the answer to the asking participant, whose identifier was carried along from the
    // question.
    answer.SetParamBuffer(BCommand::ParamTargetParticipant, participant.ToBuffer());
    socket->Send(answer, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void RecordingConsent::CloseQuestions()
{
    // The boxes are moved out under the lock and closed after it is released. Should closing one
    // run a button's handler, Answered would take the same non-recursive mutex; it then finds the
    // number gone and sends no answer.
    std::vector<std::shared_ptr<IMessageBox>> open;
    {
        std::lock_guard lock(m_lock);
        for (auto& [question, box] : m_questions)
            open.push_back(std::move(box));
        m_questions.clear();
        // This also cancels questions that have no box yet: Ask will not find their keys.
        m_asked.clear();
    }
    if (open.empty())
        return;
    // Captures the boxes and not this object, because the destructor calls this method and the
    // call may run after the object is gone.
    CMainThreadCall::RunOrPost([open] {
        for (const std::shared_ptr<IMessageBox>& box : open)
            box->Close();
    });
}

std::wstring RecordingConsent::DisplayName(const ParticipantIdentifier& participant) const
{
    if (m_params && m_params->ParticipantManager)
        return PartnerText(m_params->ParticipantManager->GetParticipantDisplayName(participant, kNameOptions),
                           kMaxNameLength);
    return GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
}

} // namespace rdgui
