/*
 * Runs one remote-support session: its state, the handshake that ends it, its streams and the
 * access rights agreed with the partner. State changes go through ChangeState, whose effects nest,
 * so one call can run from Teardown through Ending to Ended. Requests sent with tracking stay in a
 * pending list until answered, and teardown waits for that list to empty or for a watchdog.
 * Commands for a stream the partner has not subscribed to are cached and flushed in order on
 * subscription. State, teardown source, pending list, timers, streams and access records each have
 * their own lock, and the object must be owned by a shared_ptr.
 */
#include "remotesupport/CRemoteSupportSession.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/RecurringTimer.h"
#include "data/DataTransceiverManager.h"
#include "ipc/InterProcessBase.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "remotesupport/RSModuleTypeHelper.h"
#include "session/CConnectParam.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/RCAccessControlSettings.h"
#include "session/CEventHub.h"
#include "session/CIPCMessageBox.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "session/EventType.h"

#include <boost/format.hpp>

#include <exception>
#include <utility>

namespace rdremotesupport {

namespace {

using rdhelper::BCommand;
namespace Level = rdhelper::LogLevel;

// States are single bits, so a set of allowed starting states is an OR of them and ChangeState can
// test it with one AND.
constexpr uint32_t kAnyState = StatefulSessionState::Setup | StatefulSessionState::Running |
                               StatefulSessionState::Teardown | StatefulSessionState::Ending |
                               StatefulSessionState::Ended;
constexpr uint32_t kStreamPriorityControl = 192;
constexpr uint32_t kStreamPriorityNormal = 128;
constexpr uint32_t kStreamPriorityLow = 64;
constexpr uint32_t kStreamValue105 = 2;
constexpr uint64_t kStreamRequiredFeatures = 1;

rdhelper::RSCommandAnswerTable AnswerTable()
{
    rdhelper::RSCommandAnswerTable table;
    rdhelper::BuildRSAnswerTable(table);
    return table;
}

// Builds one registration request for each stream type from 14 to 23. CreateModuleStream refuses a
// type that is not in the table. The requests are shared, so a retried registration hands over the
// same object as the first try.
std::map<uint32_t, std::shared_ptr<rdshared::StreamRegistrationRequest>> StreamProperties()
{
    const std::pair<uint32_t, uint32_t> priorities[] = {
        {14, kStreamPriorityControl}, {15, kStreamPriorityNormal}, {16, kStreamPriorityLow},
        {17, kStreamPriorityNormal},  {18, kStreamPriorityNormal}, {19, kStreamPriorityNormal},
        {20, kStreamPriorityLow},     {21, kStreamPriorityNormal}, {22, kStreamPriorityControl},
        {23, kStreamPriorityLow},
    };
    std::map<uint32_t, std::shared_ptr<rdshared::StreamRegistrationRequest>> table;
    for (const auto& [type, priority] : priorities) {
        auto request = std::make_shared<rdshared::StreamRegistrationRequest>();
        request->priority = priority;
        request->flag103 = 0;
        request->value105 = kStreamValue105;
        // The router keeps no copy of a remote-support stream.
        request->isCached = 0;
        request->flag102 = 0;
        request->requiredFeatures = kStreamRequiredFeatures;
        table.emplace(type, std::move(request));
    }
    return table;
}

// Both ends of the range belong to it.
bool IsRemoteSupportStreamType(uint32_t type)
{
    return type >= CRemoteSupportSession::kFirstStreamType && type <= CRemoteSupportSession::kLastStreamType;
}

// The answers whose requests the serving side sends untracked: they arrive with nothing pending.
bool IsAnswerToUntrackedRequest(uint8_t type)
{
    return type == rdhelper::RSCmdSetupCompleteResponse || type == rdhelper::RSCmdSendAccessControls;
}

// Commands that only the set-up phase has a use for.
bool IsSetupCommand(uint8_t type)
{
    return type == rdhelper::RSCmdRequestSession || type == rdhelper::RSCmdSetupCompleteResponse;
}

rdclientbase::RCAccessControl LoadedAccessControl(const std::shared_ptr<rdshared::CConnectParam>& params)
{
    // Access rights given with the connection win. If there are no parameters, or their record has
    // no type, the stored server settings are loaded instead.
    if (params && params->AccessControl.getType() != rdclientbase::RCAccessControl::Undefined)
        return params->AccessControl;
    return rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Server);
}

} // namespace

// The effective rights start as this side's own, and the partner's stay undefined until its record
// arrives. m_effectiveAccess is copied from m_ownAccess, so m_ownAccess must be declared before
// it. connectParam is read again after it is passed to the base class and so must not be moved
// there.
CRemoteSupportSession::CRemoteSupportSession(std::shared_ptr<rdshared::CConnectParam> connectParam,
                                             std::shared_ptr<IRSModuleFactory> moduleFactory)
    : CConnectionHandler(connectParam), m_ownAccess(LoadedAccessControl(connectParam)),
      m_partnerAccess(rdclientbase::RCAccessControl::Undefined), m_effectiveAccess(m_ownAccess),
      m_dataTransceiverManager(std::make_shared<rddatatransceiver::DataTransceiverManager>()),
      m_moduleFactory(std::move(moduleFactory)), m_answerTable(AnswerTable()), m_streamProperties(StreamProperties()),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>(
          [this] { return L"CRemoteSupportSession[" + std::to_wstring(GetSessionID()) + L"]"; }))
{
}

CRemoteSupportSession::~CRemoteSupportSession()
{
    // Timers hold the session while armed; one that is still here had already come back.
    StopWatchdog(Watchdog::Setup);
    StopWatchdog(Watchdog::Teardown);
}

// ---- state ---------------------------------------------------------------------------------

uint32_t CRemoteSupportSession::getState() const
{
    std::lock_guard lock(m_stateLock);
    return m_state;
}

uint32_t CRemoteSupportSession::getTeardownSource() const
{
    std::lock_guard lock(m_teardownSourceLock);
    return m_teardownSource;
}

void CRemoteSupportSession::SetTeardownSource(uint32_t source)
{
    std::lock_guard lock(m_teardownSourceLock);
    m_teardownSource = source;
}

uint64_t CRemoteSupportSession::GetNegotiatedFlags() const
{
    return m_negotiatedFlags.load();
}

bool CRemoteSupportSession::IsAutomatedSendFileSession() const
{
    // Without connect parameters the session counts as not automated.
    return GetConnectParam() && GetConnectParam()->HasSessionMarker();
}

std::wstring CRemoteSupportSession::GetPartnerDisplayName() const
{
    return GetConnectParam() ? GetConnectParam()->PartnerName : std::wstring();
}

void CRemoteSupportSession::SetNegotiated(uint32_t version, uint64_t flags)
{
    m_negotiatedVersion.store(version);
    // Bits outside kNegotiableFlags are dropped here, so later tests of the flags see only those
    // that can be negotiated.
    m_negotiatedFlags.store(flags & kNegotiableFlags);
}

uint32_t CRemoteSupportSession::setState(uint32_t newState)
{
    // Accepts any starting state, but ChangeState still refuses to leave Ended.
    return ChangeState(newState, kAnyState);
}

// Returns the state found, whether or not it was changed. The change took place only if that value
// lies in fromMask and is neither newState nor Ended. When the call returns, the session may
// already be further on than newState, because the effects below can change the state again.
uint32_t CRemoteSupportSession::ChangeState(uint32_t newState, uint32_t fromMask)
{
    uint32_t previous = 0;
    {
        // One compare-and-set: of two threads asking for the same change only one runs its
        // effects, and nothing leaves Ended.
        std::lock_guard lock(m_stateLock);
        previous = m_state;
        // For example, asking for Teardown from Setup or Running while the session is already
        // Ending returns Ending and runs no effects.
        if (previous == newState || previous == StatefulSessionState::Ended || (previous & fromMask) == 0)
            return previous;
        m_state = newState;
    }
    RD_LOG(Level::Info, boost::wformat(L"CRemoteSupportSession::setState: new: %1% old: %2%") % newState % previous);
    // Whichever way Setup is left, its watchdog goes with it, so a slow set-up timer cannot fire
    // into a running session.
    if (previous == StatefulSessionState::Setup)
        StopWatchdog(Watchdog::Setup);
    if (newState == StatefulSessionState::Ended) {
        // No watchdog may outlive the session's end or keep it alive.
        StopWatchdog(Watchdog::Setup);
        StopWatchdog(Watchdog::Teardown);
        StopWatchdog(Watchdog::SessionEnd);
        SendTerminateToProcesses();
    }
    // Listeners are told before the state's own step runs. That step can move the session on at
    // once, and in the other order they would hear of Ending before Teardown. Both run outside
    // m_stateLock, because nested changes take it themselves.
    RaiseStateChanged(newState);
    OnStateChanged(newState);
    return previous;
}

void CRemoteSupportSession::OnStateChanged(uint32_t state)
{
    // Each ending state starts its own step: Teardown waits for open requests, Ending does the
    // final exchange with the partner, Ended raises the end event. Setup and Running need nothing
    // here.
    switch (state) {
    case StatefulSessionState::Teardown:
        TrySessionTeardown();
        break;
    case StatefulSessionState::Ending:
        TeardownSession();
        break;
    case StatefulSessionState::Ended:
        DestroySession();
        break;
    default:
        break;
    }
}

void CRemoteSupportSession::SendTerminateToProcesses() const
{
    // Without an inter-process link there is nobody to tell, and the session ends all the same.
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (!link)
        return;
    BCommand terminate(kTerminateSessionType, BCommand::ClassSessionControl);
    terminate.SetParamU32(rdshared::CPseudoSocket::ParamSessionID, GetSessionID());
    link->SendCommand(terminate, kAllProcessTypes, {}, 0, false);
}

void CRemoteSupportSession::RaiseStateChanged(uint32_t state) const
{
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetUInt(rdshared::EventParam::SessionID, GetSessionID());
    properties->SetUInt(rdshared::EventParam::StatefulSessionState, state);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_STATEFUL_SESSION_STATE_CHANGED, properties);
}

bool CRemoteSupportSession::DestroySession()
{
    // Reached from OnStateChanged once the state is Ended. As ChangeState lets a session enter
    // Ended only once, that path raises the end event once.
    const uint32_t state = getState();
    if (state != StatefulSessionState::Ended) {
        RD_LOG(Level::Error, boost::wformat(L"CRemoteSupportSession::DestroySession: wrong state: %1%") % state);
        return false;
    }
    auto properties = std::make_shared<rdshared::CEventProperties>();
    // Unsigned, as the session manager raises and reads the same event for its clients.
    properties->SetUInt(rdshared::EventParam::SessionID, GetSessionID());
    properties->SetUInt(rdshared::EventParam::SessionMode, kEndEventSessionMode);
    properties->SetUInt(rdshared::EventParam::EndReason, kEndEventReason);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_END, properties);
    return true;
}

void CRemoteSupportSession::SocketClosed()
{
    // A session that has ended in the normal way closes its socket too, and that needs no further
    // work.
    if (getState() == StatefulSessionState::Ended)
        return;
    StopWatchdog(Watchdog::Teardown);
    StopWatchdog(Watchdog::SessionEnd);
    const std::shared_ptr<rdshared::CPseudoSocket>& socket = GetSocket();
    const uint32_t status = socket ? socket->GetState() : rdshared::CPseudoSocket::StateClosed;
    // Goes straight to Ended from whatever state it was in, with no teardown or end command to the
    // partner. setState returns the earlier state, so the warning is written only if this call
    // ended the session and not if another thread did so meanwhile.
    if (setState(StatefulSessionState::Ended) != StatefulSessionState::Ended)
        RD_LOG(Level::Warning, boost::wformat(L"CRemoteSupportSession::NewSocketData: status=%1%") % status);
}

// ---- teardown ------------------------------------------------------------------------------

void CRemoteSupportSession::SendSessionTeardown()
{
    // Only a session in Setup or Running can begin a teardown, so a repeated call, or one after
    // the partner's teardown, sends nothing.
    const uint32_t state = getState();
    if (state != StatefulSessionState::Setup && state != StatefulSessionState::Running) {
        RD_LOG(Level::Verbose, boost::wformat(L"CRemoteSupportSession::SendSessionTeardown: state: %1% ") % state);
        return;
    }
    BCommand teardown(rdhelper::RSCmdSessionTeardown, BCommand::ClassRemoteSupport);
    teardown.SetParamU32(kParamTeardownSource, TeardownSource::Local);
    // The request must be pending before the state changes. Entering Teardown runs
    // TrySessionTeardown at once, and with an empty list that would go on to Ending without
    // waiting for the partner's answer.
    SendCommandAwaitingResponse(teardown, RSStreamType::Control);
    // Set before the state change too, because TeardownSession may run inside it and picks its
    // path by the source.
    SetTeardownSource(TeardownSource::Local);
    ChangeState(StatefulSessionState::Teardown, StatefulSessionState::Setup | StatefulSessionState::Running);
}

bool CRemoteSupportSession::Received_SessionTeardown()
{
    const uint32_t state = getState();
    if (state != StatefulSessionState::Setup && state != StatefulSessionState::Running) {
        RD_LOG_LIMITED(*m_log, L"Received_SessionTeardown wrong state", Level::Error,
                       boost::wformat(L"CRemoteSupportSession::Received_SessionTeardown: wrong state: %1%") % state);
        return false;
    }
    // With the source Remote, the Ending step answers the partner and waits for its session end
    // instead of ending at once. It has to be in place before ChangeState, which can reach that
    // step before it returns.
    SetTeardownSource(TeardownSource::Remote);
    ChangeState(StatefulSessionState::Teardown, StatefulSessionState::Setup | StatefulSessionState::Running);
    return true;
}

bool CRemoteSupportSession::TrySessionTeardown()
{
    RD_LOG(Level::Verbose, L"CRemoteSupportSession::TrySessionTeardown");
    // Called on entering Teardown and after each matched answer. In any other state it does
    // nothing, so the answer path can call it without checking first.
    if (getState() != StatefulSessionState::Teardown)
        return false;
    // The watchdog is stopped and armed anew while requests are open, so each matched answer gives
    // the rest the full timeout again. With three requests pending, two answers rearm it and the
    // third moves the session to Ending.
    StopWatchdog(Watchdog::Teardown);
    if (HasPendingRequests()) {
        StartWatchdog(Watchdog::Teardown, kTeardownTimeout, &CRemoteSupportSession::TimerCallbackSessionTeardown);
        return false;
    }
    ChangeState(StatefulSessionState::Ending, StatefulSessionState::Teardown);
    return true;
}

bool CRemoteSupportSession::TeardownSession()
{
    const uint32_t state = getState();
    if (state != StatefulSessionState::Ending) {
        RD_LOG(Level::Error, boost::wformat(L"CRemoteSupportSession::TeardownSession: wrong state: %1%") % state);
        return false;
    }
    // If the partner asked, this side sends its response and stays in Ending until the session end
    // arrives or the watchdog fires. If this side asked, or a timeout overwrote the source, it
    // sends the session end itself and is Ended at once.
    if (getTeardownSource() == TeardownSource::Remote) {
        SendSessionTeardownResponse();
    } else {
        SendSessionEnd();
        ChangeState(StatefulSessionState::Ended, StatefulSessionState::Ending);
    }
    return true;
}

void CRemoteSupportSession::SendSessionTeardownResponse()
{
    const uint32_t source = getTeardownSource();
    RD_LOG(Level::Verbose, boost::wformat(L"CRemoteSupportSession::SendSessionTeardownResponse: source: %1%") % source);
    // Armed before the response goes out, so that a session end that comes back quickly finds the
    // watchdog to stop. Armed afterwards, it could start in a session that is already over.
    StartWatchdog(Watchdog::SessionEnd, kSessionEndTimeout, &CRemoteSupportSession::TimerCallbackSessionEnd);
    BCommand response(rdhelper::RSCmdSessionTeardownResponse, BCommand::ClassRemoteSupport);
    response.SetParamU32(kParamTeardownSource, source);
    SendCommandAwaitingResponse(response, RSStreamType::Control);
}

void CRemoteSupportSession::SendSessionEnd()
{
    RD_LOG(Level::Verbose, L"CRemoteSupportSession::SendSessionEnd");
    BCommand end(rdhelper::RSCmdSessionEnd, BCommand::ClassRemoteSupport);
    // Sent without a pending entry: the session ends right after it and waits for no answer.
    SendCommandOnStream(end, RSStreamType::Control);
}

bool CRemoteSupportSession::Received_SessionEnd()
{
    const uint32_t state = getState();
    if (state != StatefulSessionState::Ending) {
        RD_LOG_LIMITED(*m_log, L"Received_SessionEnd wrong state", Level::Error,
                       boost::wformat(L"CRemoteSupportSession::Received_SessionEnd: wrong state: %1%") % state);
        return false;
    }
    // The awaited end has come, so the timeout must not fire any more. The state change then
    // raises the events that close the session.
    StopWatchdog(Watchdog::SessionEnd);
    ChangeState(StatefulSessionState::Ended, StatefulSessionState::Ending);
    return true;
}

// ---- received commands ---------------------------------------------------------------------

bool CRemoteSupportSession::ProcessRSCommand(const BCommand& command)
{
    // True means the command was dealt with or dropped here, false leaves it to the caller. The
    // checks go from stream to state to pending answer, and only a command that passes them can
    // move the session's state.
    try {
        const uint8_t type = command.GetType();
        const auto stream = command.GetParamU32(kParamStreamId);
        // A command without a stream parameter has length 0 and passes. One that names a stream
        // must name a partner stream seen by NewStream or an own stream the partner has subscribed
        // to.
        if (stream.length && !IsSessionStream(stream.value)) {
            RD_LOG_LIMITED(*m_log, L"ProcessRSCommand foreign stream", Level::Error,
                           boost::wformat(L"CRemoteSupportSession::ProcessRSCommand: command %1% on stream %2%, "
                                          L"which is not one of the session's, dropped") %
                               unsigned(type) % stream.value);
            return true;
        }
        const uint32_t state = getState();
        // A late or repeated set-up command must not act on a session that has left Setup. It is
        // reported as handled, so the caller does not try it either.
        if (IsSetupCommand(type) && state != StatefulSessionState::Setup) {
            RD_LOG_LIMITED(*m_log, L"ProcessRSCommand setup command", Level::Error,
                           boost::wformat(L"CRemoteSupportSession::ProcessRSCommand: set-up command %1% in session "
                                          L"state %2%, dropped") %
                               unsigned(type) % state);
            return true;
        }
        // Turns the answer's type into the type of the request it answers. RSCmdEmpty means the
        // command is no answer, and the pending list is left alone.
        const uint8_t request = rdhelper::FindRSRequestForAnswer(m_answerTable, type);
        if (request != rdhelper::RSCmdEmpty) {
            if (RemovePendingCommand(request)) {
                // The answer may have been the last one a teardown waited for, in which case the
                // session moves on to Ending here.
                TrySessionTeardown();
            } else if (!IsAnswerToUntrackedRequest(type)) {
                RD_LOG_LIMITED(*m_log, L"ProcessRSCommand unmatched answer", Level::Warning,
                               boost::wformat(L"CRemoteSupportSession::ProcessRSCommand: answer %1% matches no "
                                              L"pending request") %
                                   unsigned(type));
                // The session's own answers move its state: one nothing asked for must not.
                if (type == rdhelper::RSCmdSessionTeardownResponse || type == rdhelper::RSCmdSessionEnd)
                    return true;
            }
        }
        switch (type) {
        case rdhelper::RSCmdSessionTeardown:
            Received_SessionTeardown();
            return true;
        // Nothing is left to do: removing the matching pending request above has already let
        // TrySessionTeardown continue.
        case rdhelper::RSCmdSessionTeardownResponse:
            return true;
        case rdhelper::RSCmdSessionEnd:
            Received_SessionEnd();
            return true;
        default:
            return false;
        }
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CRemoteSupportSession::ProcessRSCommand", e);
        // A command that threw counts as handled, so it is not passed on for a second attempt
        // after half of its work may have been done.
        return true;
    }
}

// ---- pending requests ----------------------------------------------------------------------

void CRemoteSupportSession::AddPendingCommand(uint8_t requestType)
{
    std::optional<uint8_t> givenUp;
    {
        std::lock_guard lock(m_pendingLock);
        // The list is bounded, so a partner that does not answer cannot make it grow. At the limit
        // the oldest entry makes room, and its answer, should it still come, is treated as
        // unmatched.
        if (m_pending.size() >= kMaxPendingRequests) {
            givenUp = m_pending.front();
            m_pending.pop_front();
        }
        // The same type may be in the list several times, and each entry needs its own answer.
        m_pending.push_back(requestType);
    }
    if (givenUp)
        RD_LOG_LIMITED(*m_log, L"pending request given up", Level::Warning,
                       boost::wformat(L"CRemoteSupportSession::SendCommandAwaitingResponse: %1% requests pending, the "
                                      L"oldest (%2%) is given up as timed out") %
                           kMaxPendingRequests % unsigned(*givenUp));
}

// Removes only the oldest entry of the type: with types 5, 7 and 5 pending, one answer to 5 leaves
// 7 and 5. False means nothing of that type was waiting.
bool CRemoteSupportSession::RemovePendingCommand(uint8_t requestType)
{
    std::lock_guard lock(m_pendingLock);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (*it == requestType) {
            m_pending.erase(it);
            return true;
        }
    }
    return false;
}

bool CRemoteSupportSession::HasPendingRequests() const
{
    std::lock_guard lock(m_pendingLock);
    return !m_pending.empty();
}

std::vector<uint8_t> CRemoteSupportSession::GetPendingRequests() const
{
    std::lock_guard lock(m_pendingLock);
    return {m_pending.begin(), m_pending.end()};
}

// ---- watchdogs -----------------------------------------------------------------------------

void CRemoteSupportSession::StartSetupTimeoutTimer()
{
    StartWatchdog(Watchdog::Setup, kSetupTimeout, &CRemoteSupportSession::TimerCallbackSessionSetup);
}

// Arms the watchdog of one kind and replaces one that is still armed, so there is at most one per
// kind. It uses shared_from_this and so cannot be called from the constructor or on a session that
// no shared_ptr owns.
void CRemoteSupportSession::StartWatchdog(Watchdog kind, std::chrono::seconds duration,
                                          void (CRemoteSupportSession::*callback)())
{
    const wchar_t* text = kind == Watchdog::Setup
                              ? L"CRemoteSupportSession::StartSetupTimeoutTimer: started setup phase watchdog (%1% sec)"
                          : kind == Watchdog::Teardown
                              ? L"CRemoteSupportSession::StartTeardownTimeoutTimer: started teardown phase watchdog (%1% "
                                L"sec)"
                              : L"CRemoteSupportSession::StartSessionEndTimeout: started teardown phase watchdog (%1% "
                                L"sec)";
    RD_LOG(Level::Verbose, boost::wformat(text) % duration.count());
    // The armed timer holds the session: it cannot go while one of its expiries can still run.
    auto timer = rdhelper::RecurringTimer::Create([self = shared_from_this(), callback] { ((*self).*callback)(); },
                                                  duration, false, true, false);
    std::shared_ptr<rdhelper::RecurringTimer> replaced;
    {
        std::lock_guard lock(m_timerLock);
        auto& slot = kind == Watchdog::Setup ? m_setupTimer : kind == Watchdog::Teardown ? m_teardownTimer : m_endTimer;
        // Only the swap needs the lock. The old timer is stopped and the new one started outside
        // it, because an expiry callback takes m_timerLock too when it calls StopWatchdog.
        replaced = std::exchange(slot, timer);
    }
    if (replaced)
        replaced->Stop();
    timer->Start();
}

void CRemoteSupportSession::StopWatchdog(Watchdog kind)
{
    std::shared_ptr<rdhelper::RecurringTimer> timer;
    {
        std::lock_guard lock(m_timerLock);
        auto& slot = kind == Watchdog::Setup ? m_setupTimer : kind == Watchdog::Teardown ? m_teardownTimer : m_endTimer;
        // Moving the pointer out empties the slot, so a second stop of the same kind finds nothing
        // and does no harm. Stop is called after the lock is released, as in StartWatchdog.
        timer = std::move(slot);
    }
    if (timer)
        timer->Stop();
}

void CRemoteSupportSession::TimerCallbackSessionSetup()
{
    RD_LOG(Level::Verbose, L"CRemoteSupportSession::TimerCallbackSessionSetup");
    // Takes the expired timer out of its slot, and with it the slot's hold on the session.
    StopWatchdog(Watchdog::Setup);
    const uint32_t state = getState();
    // The set-up may have completed between the expiry and this check. The session is then left as
    // it is.
    if (state != StatefulSessionState::Setup) {
        RD_LOG(Level::Error,
               boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionSetup: wrong session state: %1%") % state);
        return;
    }
    RD_LOG(Level::Critical, L"CRemoteSupportSession::TimerCallbackSessionSetup: setup phase did not complete in time, "
                            L"initiating teardown!");
    SetTeardownSource(TeardownSource::Timeout);
    // Goes from Setup straight to Ending, without waiting for open requests. With the source
    // Timeout, TeardownSession sends the session end and reaches Ended before this call returns.
    // Only the caller that gets Setup back made the change, so the message is shown once and not
    // when set-up completed at the last moment.
    if (ChangeState(StatefulSessionState::Ending, StatefulSessionState::Setup) == StatefulSessionState::Setup)
        ShowSetupTimeoutMessage();
}

void CRemoteSupportSession::ShowSetupTimeoutMessage() const
{
    const auto box = rdshared::CIPCMessageBox::Create(rdshared::TextKey(L"IDS_RONDELMARK_TITLE"),
                                                      rdshared::TextKey(L"IDS_REMOTESUPPORT_SETUP_TIMEOUT"), 1, 0, 0, 0,
                                                      0, rdshared::IMessageBox::NoButton);
    // Shown modal, but not waited for here: the answer comes back over the thread this runs on.
    box->ShowModalAsync({});
}

void CRemoteSupportSession::TimerCallbackSessionTeardown()
{
    RD_LOG(Level::Verbose, L"CRemoteSupportSession::TimerCallbackSessionTeardown");
    const uint32_t state = getState();
    // A wrong state is logged but does not stop the callback. If the session is already Ending or
    // Ended, the setState below changes nothing.
    if (state != StatefulSessionState::Teardown)
        RD_LOG(Level::Error,
               boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionTeardown: wrong session state: %1%") % state);
    StopWatchdog(Watchdog::Teardown);
    RD_LOG(Level::Info, L"CRemoteSupportSession::TimerCallbackSessionTeardown: returned from waiting for pending "
                        L"commands, continuing with teardown.");
    // Overwrites the source even if the partner began the teardown. The Ending step then sends the
    // session end and finishes, instead of responding and waiting for a partner that may not
    // answer.
    SetTeardownSource(TeardownSource::Timeout);
    setState(StatefulSessionState::Ending);
}

void CRemoteSupportSession::TimerCallbackSessionEnd()
{
    RD_LOG(Level::Verbose, L"CRemoteSupportSession::TimerCallbackSessionEnd");
    const uint32_t state = getState();
    if (state != StatefulSessionState::Ending)
        RD_LOG(Level::Error,
               boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionEnd: wrong session state: %1%") % state);
    StopWatchdog(Watchdog::SessionEnd);
    RD_LOG(Level::Info, L"CRemoteSupportSession::TimerCallbackSessionEnd: returned from waiting for pending commands, "
                        L"set state ended.");
    // The partner's session end did not arrive in time, so the session ends without it. If it is
    // already Ended, the setState below has no effect.
    SetTeardownSource(TeardownSource::Timeout);
    setState(StatefulSessionState::Ended);
}

// ---- streams -------------------------------------------------------------------------------

rdhelper::ParticipantIdentifier CRemoteSupportSession::OwnParticipant() const
{
    // Without connect parameters or a participant manager this yields a default identifier rather
    // than an error.
    const auto& params = GetConnectParam();
    const std::shared_ptr<rdshared::CParticipantManager> manager = params ? params->ParticipantManager : nullptr;
    return manager ? manager->GetMyParticipantIdentifier() : rdhelper::ParticipantIdentifier();
}

void CRemoteSupportSession::ConnectStreamSignals()
{
    const auto& params = GetConnectParam();
    const std::shared_ptr<rdshared::CParticipantManager> manager = params ? params->ParticipantManager : nullptr;
    if (!manager) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::ConnectStreamSignals: no participant manager");
        return;
    }
    // The slots hold the session only weakly, so the connected signals do not keep it alive. A
    // signal that comes after it is gone finds lock() empty and does nothing.
    const std::weak_ptr<CRemoteSupportSession> weak = weak_from_this();
    // Outside the session's locks: a synchronised manager replays what it knows into the slots.
    m_newStreamConnection = manager->ConnectStreamRegistered([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock())
            self->NewStream(stream);
    });
    m_subscribedConnection = manager->ConnectSubscriptionChanged(
        [weak](const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& subscriber, bool subscribed) {
            if (const auto self = weak.lock())
                self->RemoteSupportStreamSubscribed(stream, subscriber, subscribed);
        });
}

// Starts the registration of one stream type and returns whether it was started. True does not
// mean the stream can be used: that comes with the partner's subscription, and until then commands
// for it are cached.
bool CRemoteSupportSession::CreateModuleStream(uint32_t streamType)
{
    {
        std::lock_guard lock(m_streamsLock);
        const auto found = m_streams.find(streamType);
        if (found != m_streams.end()) {
            RD_LOG(Level::Warning, found->second.streamId != 0
                                       ? L"CRemoteSupportSession::CreateModuleStream: registration already triggered"
                                       : L"CRemoteSupportSession::CreateModuleStream: registration already triggered - "
                                         L"pending");
            return false;
        }
        // Entered under the lock and before the registration, so of two threads asking for the
        // same type one is refused. Commands sent from now on also find an entry to wait in.
        m_streams.emplace(streamType, StreamMetaData());
    }
    const auto& params = GetConnectParam();
    if (!params || !params->ParticipantManager) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::CreateModuleStream: no participant manager");
        return false;
    }
    if (!m_streamProperties.count(streamType)) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::CreateModuleStream: Stream properties not found");
        return false;
    }
    RegisterStream(streamType);
    return true;
}

void CRemoteSupportSession::RegisterStream(uint32_t streamType)
{
    const auto& params = GetConnectParam();
    const std::shared_ptr<rdshared::CParticipantManager> manager = params ? params->ParticipantManager : nullptr;
    // Looked up again here because the retry after a timeout comes in by this method directly,
    // without the checks of CreateModuleStream.
    const auto properties = m_streamProperties.find(streamType);
    if (!manager || properties == m_streamProperties.end())
        return;
    // The pending answer holds the session, as an armed watchdog does.
    manager->RegisterNewStream(
        streamType,
        [self = shared_from_this(), streamType](const BCommand& answer, rdclientbase::ECallbackResult result) {
            self->StreamRegisteredCallback(streamType, answer, result);
        },
        properties->second);
}

void CRemoteSupportSession::StreamRegisteredCallback(uint32_t streamType, const BCommand& answer,
                                                     rdclientbase::ECallbackResult result)
{
    // An answer only leads to log lines, with the error in parameter 4 and the stream ID in
    // parameter 3. An answer that names another participant as owner is ignored.
    if (result == rdclientbase::CallbackAnswered) {
        // The zero identifier for a parameter that is absent or not 8 bytes long.
        const rdhelper::ParticipantIdentifier owner = rdhelper::ParticipantIdentifier::FromBuffer(answer.GetParam(1));
        if (owner != OwnParticipant())
            return;
        const uint32_t error = answer.GetParamU32(4).value;
        if (error != 0)
            RD_LOG(Level::Error,
                   boost::wformat(L"CRemoteSupportSession::StreamRegisteredCallback: Stream registration failed with "
                                  L"error %1%") %
                       error);
        else
            RD_LOG(Level::Info,
                   boost::wformat(L"CRemoteSupportSession::StreamRegisteredCallback: Datastream registered with id %1%") %
                       answer.GetParamU32(3).value);
        // The stream becomes usable when the partner subscribes to it, not here.
        return;
    }
    RD_LOG(Level::Warning,
           boost::wformat(L"CRemoteSupportSession::StreamRegisteredCallback: Unable to register stream, callback result "
                          L"%1%") %
               uint32_t(result));
    // Only a timeout is tried again; other failures are just logged. The retry can time out in
    // turn and repeats until a different result comes or the session has ended, so an ended
    // session is not kept alive by new pending answers.
    if (result == rdclientbase::CallbackTimedOut && getState() != StatefulSessionState::Ended) {
        RD_LOG(Level::Info, L"try again to register stream");
        RegisterStream(streamType);
    }
}

void CRemoteSupportSession::NewStream(const rdhelper::DataStream& stream)
{
    // This side's own streams are announced by the same signal and are passed over here, as are
    // flagged ones and types outside the remote-support range.
    if (stream.flag102 || stream.source == OwnParticipant() || !IsRemoteSupportStreamType(stream.type))
        return;
    if (stream.type == kLogsStreamType)
        RD_LOG(Level::Info, L" NewStream : StreamType_RS_Logs");
    {
        std::lock_guard lock(m_streamsLock);
        // Noted before subscribing, so that the first command on the stream already passes the
        // IsSessionStream check in ProcessRSCommand.
        m_partnerStreams.insert(stream.streamId);
    }
    const auto& params = GetConnectParam();
    if (const std::shared_ptr<rdshared::CParticipantManager> manager = params ? params->ParticipantManager : nullptr)
        manager->CheckAndSubscribeNewStream(stream);
}

void CRemoteSupportSession::RemoteSupportStreamSubscribed(const rdhelper::DataStream& stream,
                                                          const rdhelper::ParticipantIdentifier& subscriber, bool)
{
    const rdhelper::ParticipantIdentifier own = OwnParticipant();
    // Only the partner's subscription to one of this side's own streams makes it usable.
    if (subscriber == own || stream.source != own || stream.flag102 || stream.value108 != 0)
        return;
    RD_LOG(Level::Info,
           boost::wformat(L"CRemoteSupportSession::RemoteSupportStreamSubscribed: Datastream registered with id %1%") %
               stream.streamId);
    if (stream.type == 0) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::RemoteSupportStreamSubscribed: StreamType_Unknown");
        return;
    }
    // Held until the last cached command has been sent. SendBCommand therefore must not take
    // m_streamsLock itself.
    std::lock_guard lock(m_streamsLock);
    const auto found = m_streams.find(stream.type);
    if (found == m_streams.end()) {
        RD_LOG(Level::Verbose, boost::wformat(L"CRemoteSupportSession::RemoteSupportStreamSubscribed: "
                                              L"StreamRegisteredCallback %1% not found for type %2% ") %
                                   stream.streamId % stream.type);
        return;
    }
    StreamMetaData& entry = found->second;
    entry.registrationPending = false;
    // From here on the stream counts as ready. Other senders get the ID and skip the cache, but
    // only once this method has released the lock.
    entry.streamId = stream.streamId;
    // Still under the lock: a command sent meanwhile must not overtake the cached ones.
    const std::vector<uint8_t> cached = std::move(entry.cached);
    entry.cached.clear();
    entry.cachedCount = 0;
    // One command is read back and sent at a time: its arrays, grown to the largest command, serve
    // them all, so the flush allocates and frees nothing per command.
    BCommand command;
    // The commands lie back to back, and each read tells how many bytes it used: with sizes 20, 35
    // and 15, "at" goes 0, 20, 55, 70 and the loop ends. A result of 0 means no command could be
    // read, and without the break the loop would not advance.
    for (std::size_t at = 0; at < cached.size();) {
        const int32_t used = command.TryDeserialize(cached.data() + at, int32_t(cached.size() - at));
        if (used == 0)
            break;
        at += std::size_t(used);
        SendBCommand(command, entry.streamId);
    }
}

bool CRemoteSupportSession::IsModuleStreamPending(uint32_t streamType) const
{
    std::lock_guard lock(m_streamsLock);
    const auto found = m_streams.find(streamType);
    return found != m_streams.end() && found->second.registrationPending;
}

bool CRemoteSupportSession::IsModuleStreamReady(uint32_t streamType) const
{
    std::lock_guard lock(m_streamsLock);
    const auto found = m_streams.find(streamType);
    // An ID of 0 stands for a stream the partner has not subscribed to yet.
    return found != m_streams.end() && found->second.streamId != 0;
}

std::size_t CRemoteSupportSession::GetCachedCommandCount(uint32_t streamType) const
{
    std::lock_guard lock(m_streamsLock);
    const auto found = m_streams.find(streamType);
    return found != m_streams.end() ? found->second.cachedCount : 0;
}

bool CRemoteSupportSession::IsSessionStream(uint32_t streamId) const
{
    std::lock_guard lock(m_streamsLock);
    // Both directions count: streams the partner announced, and own streams once they have an ID.
    // Own entries still waiting have ID 0 and are passed over, so a command that names stream 0
    // cannot match one of them.
    if (m_partnerStreams.count(streamId))
        return true;
    for (const auto& [type, entry] : m_streams)
        if (entry.streamId != 0 && entry.streamId == streamId)
            return true;
    return false;
}

// True means streamId is set and the caller sends the command itself. False means the caller must
// not send: the command was cached for the flush, or it was dropped because the type is unknown or
// its cache has overflowed.
bool CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching(uint32_t streamType, uint32_t& streamId,
                                                                 const BCommand& command)
{
    bool overflow = false;
    {
        std::lock_guard lock(m_streamsLock);
        const auto found = m_streams.find(streamType);
        if (found == m_streams.end()) {
            RD_LOG_LIMITED(*m_log, L"GetStreamIDForStreamTypeWithCaching not found", Level::Error,
                           boost::wformat(L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: stream type "
                                          L"'%1%' not found") %
                               streamType);
            return false;
        }
        StreamMetaData& entry = found->second;
        streamId = entry.streamId;
        if (streamType == kLogsStreamType)
            RD_LOG(Level::Error, L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: StreamType_RS_Logs");
        if (streamId != 0)
            return true;
        // After an overflow, commands for this type are dropped without a further teardown. This
        // also ends the recursion when the control stream itself overflows, because
        // SendSessionTeardown comes back here with its own command.
        if (entry.overflowed)
            return false;
        // With the writers' checks: a command that cannot be written fails here, as its send would.
        const std::size_t size = command.GetWritableSize();
        // The new command's size is included, so the byte limit holds after it is added: with 500
        // bytes waiting and a command of 40, it is 540 that is compared with the limit.
        if (entry.cachedCount >= kMaxCachedCommands || entry.cached.size() + size > kMaxCachedBytes) {
            RD_LOG(Level::Error,
                   boost::wformat(L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: the partner has not "
                                  L"subscribed to stream type '%1%' while %2% commands (%3% bytes) wait for it, tearing "
                                  L"the session down") %
                       streamType % entry.cachedCount % entry.cached.size());
            entry.overflowed = true;
            // Swapping with an empty vector gives the memory back, whereas clear() would keep the
            // capacity for as long as the entry exists.
            std::vector<uint8_t>().swap(entry.cached);
            entry.cachedCount = 0;
            overflow = true;
        } else {
            // The command is written right behind the earlier ones: with 55 bytes waiting and a
            // command of 15, the buffer grows to 70 and writing starts at offset 55. The flush
            // relies on there being no gaps.
            const std::size_t at = entry.cached.size();
            entry.cached.resize(at + size);
            command.SerializeInto(entry.cached.data() + at);
            ++entry.cachedCount;
            RD_LOG(Level::Info,
                   boost::wformat(L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: caching command %1% for "
                                  L"stream type '%2%'") %
                       command.ToString() % streamType);
        }
    }
    // Outside the lock: the teardown sends on the control stream itself.
    if (overflow)
        SendSessionTeardown();
    return false;
}

void CRemoteSupportSession::SendCommandOnStream(BCommand& command, uint32_t streamType)
{
    // A command that cannot be sent yet is not an error for the caller, which gets no sign of
    // whether it was sent, cached or dropped.
    uint32_t streamId = 0;
    if (GetStreamIDForStreamTypeWithCaching(streamType, streamId, command))
        SendBCommand(command, streamId);
}

void CRemoteSupportSession::SendCommandAwaitingResponse(BCommand& command, uint32_t streamType)
{
    // Noted before sending, because the answer can arrive on another thread before the send
    // returns and would then match nothing. A command that is only cached counts as pending too,
    // so a teardown waits for its answer.
    AddPendingCommand(command.GetType());
    SendCommandOnStream(command, streamType);
}

void CRemoteSupportSession::SendBCommand(BCommand& command, uint32_t streamId)
{
    // Writes the stream ID into the caller's command, which is why it is taken by non-const
    // reference.
    command.SetParamU32(kParamStreamId, streamId);
    // The partner decides how often it draws an answer: each command type has its own budget, so
    // a flood of one answer leaves the others in the log.
    RD_LOG_LIMITED(*m_log, L"CRemoteSupportSession::SendBCommand type " + std::to_wstring(command.GetType()),
                   Level::Verbose, boost::wformat(L"CRemoteSupportSession::SendBCommand: %1%") % command.ToString());
    const std::shared_ptr<rdshared::CPseudoSocket>& socket = GetSocket();
    // A failed send is only logged. If the command was tracked, its entry stays pending until it
    // is given up at the list's limit or a teardown times out.
    if (!socket || !socket->Send(command, rdshared::CPseudoSocket::SendClassSession,
                                 rdshared::CPseudoSocket::DestinationService, {}, 0))
        RD_LOG_LIMITED(*m_log, L"SendBCommand failed", Level::Error, L"CRemoteSupportSession::SendBCommand: Send failed");
}

// ---- access controls and the module manager -----------------------------------------------

rdclientbase::RCAccessControl CRemoteSupportSession::GetEffectiveAccessControl() const
{
    // One lock covers the own, partner and effective records, and the getters return copies, so a
    // caller does not see a record half changed.
    std::lock_guard lock(m_accessLock);
    return m_effectiveAccess;
}

rdclientbase::RCAccessControl CRemoteSupportSession::GetOwnAccessControl() const
{
    std::lock_guard lock(m_accessLock);
    return m_ownAccess;
}

rdclientbase::RCAccessControl CRemoteSupportSession::GetPartnerAccessControl() const
{
    std::lock_guard lock(m_accessLock);
    return m_partnerAccess;
}

void CRemoteSupportSession::SetOwnAccessControl(const rdclientbase::RCAccessControl& record)
{
    std::lock_guard lock(m_accessLock);
    m_ownAccess = record;
    // Before the partner's record is in force, the own rights are the effective ones. Afterwards
    // the effective record is left alone here, as copying the own one would lose the partner's
    // restrictions; the next ApplyRemoteAccessControls combines the two again.
    if (!m_accessControlsApplied.load())
        m_effectiveAccess = record;
}

bool CRemoteSupportSession::ForwardToModuleManager(const BCommand& command, uint32_t stateMask)
{
    const uint32_t state = getState();
    // The mask lists the allowed states. With only Running in it, a command that arrives during
    // Setup or Teardown is refused.
    if ((state & stateMask) != state) {
        RD_LOG_LIMITED(*m_log, L"ForwardToModuleManager wrong state", Level::Error,
                       boost::wformat(L"CRemoteSupportSession::ForwardToModuleManager: Received BCommand %1% in wrong "
                                      L"session state: %2%") %
                           unsigned(command.GetType()) % state);
        return false;
    }
    const std::shared_ptr<RSModuleManager_Base> manager = GetModuleManager();
    if (!manager) {
        RD_LOG_LIMITED(*m_log, L"ForwardToModuleManager no manager", Level::Error,
                       L"CRemoteSupportSession::ForwardToModuleManager: module manager is not available!");
        return false;
    }
    return manager->ProcessCommand(command, shared_from_this());
}

bool CRemoteSupportSession::ProcessRDCommand(const BCommand& command)
{
    try {
        // The modules get such commands only while the session is Running. False can mean a wrong
        // state, a missing manager or a command no module took, and it ends in the same warning
        // below.
        if (ForwardToModuleManager(command, StatefulSessionState::Running))
            return true;
        // A partner without version 2 sends the classic sessions' access control along.
        if (command.GetType() == kClassicAccessControlType && (GetNegotiatedFlags() & kFlagVersion2) == 0)
            return false;
        RD_LOG_LIMITED(*m_log, L"ProcessRDCommand not handled", Level::Warning,
                       boost::wformat(L"CRemoteSupportSession::ProcessRDCommand: Command: %1% was not handled!") %
                           unsigned(command.GetType()));
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CRemoteSupportSession::ProcessRDCommand", e);
    }
    return false;
}

void CRemoteSupportSession::SendAccessControls()
{
    // A partner without the version 2 flag gets no access control record from here.
    if ((GetNegotiatedFlags() & kFlagVersion2) == 0) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::SendAccessControls: Only supported since RS Version 2");
        return;
    }
    const auto& params = GetConnectParam();
    if (!params) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::SendAccessControls: connect param is null");
        return;
    }
    // Works on a copy, so the access lock is not held while the command is built and sent.
    const rdclientbase::RCAccessControl own = GetOwnAccessControl();
    BCommand command(rdhelper::RSCmdSendAccessControls, BCommand::ClassRemoteSupport);
    rdclientbase::RSCommandAccessControlHelper::ApplyAccessControlToRSCommand(own, command);
    RD_LOG(Level::Info, boost::wformat(L"CRemoteSupportSession::SendAccessControls: Sending RCAccessControls: %1%") %
                            rdclientbase::RCAccessControl::ToString(own));
    // Sent without a pending entry, so a teardown does not wait for a reply to it.
    SendCommandOnStream(command, RSStreamType::Control);
}

bool CRemoteSupportSession::ApplyRemoteAccessControls(const BCommand& command)
{
    // Takes over the partner's rights and then has the modules created. True is returned only when
    // all steps succeeded. A missing manager, or a missing module that the session depends on,
    // starts a teardown, while an unreadable record is just ignored.
    if ((GetNegotiatedFlags() & kFlagVersion2) == 0) {
        RD_LOG_LIMITED(*m_log, L"ApplyRemoteAccessControls version", Level::Error,
                       L"CRemoteSupportSession::ApplyRemoteAccessControls: Only supported since RS Version 2");
        return false;
    }
    {
        std::lock_guard lock(m_accessLock);
        // Filled in on a copy, so a record that turns out to have no type leaves the stored
        // partner rights as they were.
        rdclientbase::RCAccessControl partner = m_partnerAccess;
        if (rdclientbase::RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(partner, command) ==
            rdclientbase::RCAccessControl::Undefined) {
            // A record without its type tells nothing; the partner's is what it was.
            RD_LOG_LIMITED(*m_log, L"ApplyRemoteAccessControls unreadable", Level::Error,
                           L"CRemoteSupportSession::ApplyRemoteAccessControls: the partner's access controls carry no "
                           L"type, ignored");
            return false;
        }
        m_partnerAccess = partner;
        // The partner can only narrow what this side allows, never widen it.
        m_effectiveAccess = rdclientbase::RCAccessControl::MostRestrictive(m_ownAccess, m_partnerAccess);
    }
    const std::shared_ptr<RSModuleManager_Base> manager = GetModuleManager();
    if (!manager) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::Received_SendAccessControls: module manager is not available!");
        SendSessionTeardown();
        return false;
    }
    const auto& params = GetConnectParam();
    // Done after the access lock is released and the effective rights are narrowed, so a module
    // that asks for them while it is being created gets the combined record and can take the lock.
    if (m_moduleFactory)
        manager->CreateModules(params ? params->LoginValue12 : 0u, *m_moduleFactory);
    // An automated send-file session has no use without its SendFile module, so it is torn down
    // instead of being left to run. Other sessions go on without that module.
    if (rdhelper::IsFullHostOrOrvatineModule() && params && params->HasSessionMarker() &&
        !manager->GetModule(RSModuleType::SendFile)) {
        RD_LOG(Level::Error, L"CRemoteSupportSession::Received_SendAccessControls: SendFile module was not created "
                             L"within automated SendFile-session, initiating shutdown!");
        SendSessionTeardown();
        return false;
    }
    // Set last, so the refusals above leave it unset. From here on SetOwnAccessControl no longer
    // replaces the effective rights with this side's own.
    m_accessControlsApplied.store(true);
    return true;
}

} // namespace rdremotesupport
