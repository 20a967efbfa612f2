#include "network/MeetingRouterAuthentication.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ParticipantIdentifier.h"
#include "crypto/PasswordDerivedKey.h"
#include "network/CCommandReceiver.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"

#include <boost/format.hpp>

#include <utility>

namespace rdnetwork {

// Neither the password, the derived keys, the proof nor the challenge ever reach a log line.
rdhelper::ByteArrayTuple MeetingRouterProof(const std::wstring& password, uint32_t salt, uint32_t clientID,
                                            uint32_t challenge)
{
    rdhelper::ByteArrayTuple passwordKey, clientKey, proof;
    uint32_t length = 0;
    rdencrypt::DeriveKeyFromText(password, salt, passwordKey, length);
    length = 0;
    rdencrypt::DeriveKeyFromBytes(passwordKey, clientID, clientKey, length);
    length = 0;
    rdencrypt::DeriveKeyFromBytes(clientKey, challenge, proof, length);
    return proof;
}

uint32_t MeetingRouterAuthentication::GetAttemptCount() const
{
    std::lock_guard lock(m_Lock);
    return attemptCount;
}

void MeetingRouterAuthentication::Received_RouterAuthentication(const rdhelper::BCommand& command)
{
    Log.Record("Received_RouterAuthentication");
    const auto text = [this](const wchar_t* what) {
        return boost::wformat(L"MeetingRouterAuthentication[%1%]::Received_RouterAuthentication() %2%") %
               m_Session.RemoteSessionID % what;
    };
    if (!m_Session.IsMeeting) {
        // Only a router could send it, but it asked a session that is no meeting's.
        RD_LOG_LIMITED_IF(m_Session.CCommandReceiverMember ? &m_Session.CCommandReceiverMember->GetLogLimiter()
                                                            : nullptr,
                          L"Received_RouterAuthentication() not a meeting", rdhelper::LogLevel::Error,
                          text(L"challenge for a session that is not a meeting, ignored"));
        return;
    }

    // Decided under the lock, sent after it: ending the session reads the attempt count.
    enum class Step { None, Proof, Prompt, Abandon } step = Step::None;
    std::wstring password;
    uint32_t failed = 0;
    {
        std::lock_guard lock(m_Lock);
        if (m_Abandoned)
            return;
        if (attemptCount >= kMaxChallenges) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"MeetingRouterAuthentication[%1%]::Received_RouterAuthentication() %2% "
                                  L"challenges answered, giving up") %
                       m_Session.RemoteSessionID % attemptCount);
            m_Abandoned = true;
            step = Step::Abandon;
        } else {
            challenge = command.GetParamU32(kParamChallenge).value;
            if (attemptCount == 0) {
                step = Step::Proof;
                password = m_Session.MeetingBlock.Password;
            } else if (rdhelper::IsOrvatineModule()) {
                RD_LOG(rdhelper::LogLevel::Error,
                       text(L"Password was wrong in Orvatine. Should not happend with MeetingPelloquin!"));
                step = Step::Abandon;
            } else if (m_Session.RDSessionID != 0) {
                // Every challenge before this one had its proof rejected.
                failed = attemptCount;
                step = Step::Prompt;
                m_PromptOpen = true;
            } else {
                RD_LOG(rdhelper::LogLevel::Warning, text(L"RDSession unknown, aborting"));
                step = Step::Abandon;
            }
            m_Abandoned = step == Step::Abandon;
            ++attemptCount;
        }
    }

    switch (step) {
    case Step::Proof:
        SendProof(password);
        break;
    case Step::Prompt: {
        rdhelper::BCommand prompt(kTypeNewPassword, rdhelper::BCommand::ClassSessionControl);
        prompt.SetParamU32(kParamGuiSession, m_Session.RDSessionID);
        if (failed > 1)
            prompt.SetParamU32(kParamFailedAttempts, failed);
        if (m_Session.IPCHandlerMember)
            m_Session.IPCHandlerMember->SendCommand(prompt, IPCHandler::kGuiProcess, false);
        break;
    }
    case Step::Abandon:
        Abandon();
        break;
    case Step::None:
        break;
    }
}

void MeetingRouterAuthentication::SendRouterAuthentication(const std::wstring& password)
{
    {
        std::lock_guard lock(m_Lock);
        if (m_Abandoned)
            return;
    }
    SendProof(password);
}

void MeetingRouterAuthentication::SendProof(const std::wstring& password)
{
    RDSessionInformation& s = m_Session;
    s.MeetingBlock.Password = password;
    uint32_t latest = 0;
    {
        std::lock_guard lock(m_Lock);
        latest = challenge;
    }

    rdhelper::BCommand answer(kTypeAuthentication, kCommandClass);
    answer.SetParamBuffer(kParamProof, MeetingRouterProof(password, s.MeetingBlock.SaltWord, s.OwnID, latest));
    answer.SetParamU32(kParamVersion, kVersion);
    if (s.MeetingBlock.SessionModeFlag != 0)
        answer.SetParamU32(kParamConnectSession, s.MeetingBlock.SessionModeFlag);
    if (s.ClassicSessionValue != 0)
        answer.SetParamU32(kParamClassicSession, s.ClassicSessionValue);
    if (s.ParticipantManagerMember)
        answer.SetParamBuffer(kParamParticipant, s.ParticipantManagerMember->GetMyParticipantIdentifier().ToBuffer());
    answer.SetParamString(kParamDisplayName, s.ParticipantName);
    answer.SetParamU32(kParamAccountID, s.MeetingBlock.LoggedInAccountID);
    answer.SetParamBuffer(kParamAccountPicture, s.MeetingBlock.AccountPicture);
    if (s.MeetingAuthenticationSenderMember)
        s.MeetingAuthenticationSenderMember->ProcessBCommand(answer);
}

void MeetingRouterAuthentication::Received_NewPassword(const rdhelper::BCommand& command)
{
    Log.Record("Received_NewPassword");
    const std::wstring password = command.GetParamString(kParamNewPassword).value;
    {
        // An answer the GUI sends unasked, or again, would send a proof of its own and replace
        // the password other threads read.
        std::lock_guard lock(m_Lock);
        if (m_Abandoned || !std::exchange(m_PromptOpen, false))
            return;
        m_Abandoned = password.empty();
    }
    if (!password.empty())
        SendProof(password);
    else
        Abandon();
}

void MeetingRouterAuthentication::Abandon()
{
    if (m_Session.MeetingInfoMember)
        m_Session.MeetingInfoMember->SendMeetingState(0);
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(kReasonAuthenticationFailed);
}

} // namespace rdnetwork
