/*
 * Lets the local user's row ask for the presenter role. A request first marks the participant as
 * showing where the conditions hold, then claims the single nomination kept in the user settings,
 * and only then sends a command. With no presenter the command is a direction change, after which
 * the socket is disabled; otherwise it is a handover that names both participants. The nomination
 * stays set when the request has gone out, so further requests are refused until it is reset.
 */
#include "gui/widgets/CSessionListMyselfParticipantEntry.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

using rdhelper::ParticipantIdentifier;

// Identifiers are stored as their 64-bit value: session in the low word, client in the high.
ParticipantIdentifier FromSetting(int64_t value)
{
    // The halves are taken from the unsigned value, and the high one is then reinterpreted as
    // signed. 0x0000000200000005 gives session 5 and client 2; a high word of 0xFFFFFFFF gives
    // client -1.
    const auto bits = static_cast<uint64_t>(value);
    return {static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

} // namespace

CSessionListMeetingParticipantEntry::CSessionListMeetingParticipantEntry(std::weak_ptr<CServerClientBaseGUI> session,
                                                                         const ParticipantIdentifier& participant)
    : m_session(std::move(session)), m_participant(participant)
{
}

bool CSessionListMeetingParticipantEntry::CheckAndSetAsPresenterNominatedId(const ParticipantIdentifier& participant) const
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int64_t stored =
        settings ? settings->GetInt64(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter) : 0;
    // A nomination is stored only over the default identifier. A lost session or absent settings
    // end in the same refusal and warning as a pending nomination, so the logged identifier need
    // not be the cause.
    if (m_session.lock() && settings && FromSetting(stored) == ParticipantIdentifier()) {
        settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                           static_cast<int64_t>(participant.ToUInt64()), false, rdhelper::ChangedByLogic);
        return true;
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"CSessionListMeetingParticipantEntry::CheckAndSetAsPresenterNominatedId nominated pid %1% not "
                          L"unknown ") %
               FromSetting(stored));
    return false;
}

void CSessionListMeetingParticipantEntry::CheckPresenterAutoStart() const
{
    const auto session = m_session.lock();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!manager || !settings)
        return;
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    // Any level other than 2 leaves the status untouched.
    if (manager->GetParticipant(own).GetLevel() != 2)
        return;
    const bool presenter = manager->IsPresenter(own);
    const bool sending = settings->GetInt(rdshared::UserSettingsKeys::Current_Session_State) == 1;
    const bool autoStart = settings->GetBool(rdshared::UserSettingsKeys::AccessControl_AC_Pres_Autostart);
    // Two separate cases: a presenter needs session state 1, and the autostart setting counts only
    // for someone who is not presenting. A presenter in state 0 is thus not marked, even with
    // autostart on.
    if ((sending && presenter) || (autoStart && !presenter))
        manager->SetParticipantStatus(m_participant, 1);
}

void CSessionListMyselfParticipantEntry::ChangePresenter()
{
    const auto session = GetSession().lock();
    if (!session)
        return;
    // Runs before the nomination is tried, so the status can change even when the request is then
    // refused.
    CheckPresenterAutoStart();
    const auto& socket = session->GetSocket();
    const auto manager = session->GetParticipantManager();
    const ParticipantIdentifier presenter = manager ? manager->GetFirstPresenter() : ParticipantIdentifier();
    const ParticipantIdentifier own = GetParticipantIdentifier();
    // The socket is tested first because the second call stores the nomination: without a socket
    // nothing could be sent, yet the claim would block later requests.
    if (!socket || !CheckAndSetAsPresenterNominatedId(own))
        return;
    // A missing participant manager also leads here, since the presenter then keeps its default
    // value.
    if (presenter == ParticipantIdentifier()) {
        rdhelper::BCommand command(kTypeDirectionChange, rdhelper::BCommand::ClassSessionControl);
        command.SetParamU32(kParamDirectionRequest, kRequestTakeOverPresenter);
        RD_LOG(rdhelper::LogLevel::Info, L"DC: Initiate(client) nominate myself as presenter, while no presenter available");
        socket->Send(command, rdshared::CPseudoSocket::SendClassSession, kSendFlags, {}, 0);
        // The service hands the session over; nothing more goes out on it until then.
        socket->SetEnabled(false);
        return;
    }
    rdhelper::BCommand command(kTypePresenterHandover, rdhelper::BCommand::ClassMeeting);
    // The two identifiers set the direction: the local user receives the role and the presenter
    // found above gives it up. Swapping them would reverse the request.
    command.SetParamBuffer(kParamHandoverTo, own.ToBuffer());
    command.SetParamU32(kParamHandoverZero, 0);
    command.SetParamBuffer(kParamHandoverFrom, presenter.ToBuffer());
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"DC: Initiate(client) presenter handover from participant \"%1%\" to myself") % presenter);
    socket->Send(command, rdshared::CPseudoSocket::SendClassSession, kSendFlags, {}, 0);
}

} // namespace rdgui
