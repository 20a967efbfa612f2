/*
 * Fetches the session number and the country table, with one request at a time for each acquirer.
 * Acquire picks the route by the session's side: the master server for the incoming side, the
 * partner for the controlling one. A route takes the busy mark before it sends; a master reply
 * releases it in OnMasterReply, a silent partner through PartnerTimeout, and whoever takes a
 * partner's answer must call ClearBusy. Results and failures reach the owner through the
 * completion. Create must be used, because callbacks and time-outs find the acquirer through the
 * weak m_self set there.
 */
#include "gui/widgets/PhoneDataAcquirer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/widgets/ConferenceCommands.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/CTimedCallback.h"

namespace rdgui {

namespace {

using rdhelper::BCommand;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
namespace conf = conference;

constexpr int SideIncoming = 1;
constexpr int SideControlling = 2;
// The registry group of the partner requests' time-outs.
constexpr int32_t kTimeoutGroup = 37107;
constexpr uint32_t kMasterDestination = 1;

// Shared by both kinds of acquirer, since their time-outs sit in one registry group and must not
// collide. It starts at 1 because 0 in m_timeoutId means that none is armed.
std::atomic<int32_t> g_nextTimeoutId{1};

} // namespace

// Ends a partner request that got no answer; the acquirer is held weakly.
class PhoneDataAcquirerBase::PartnerTimeout : public rdclientbase::CTimedCallbackBase {
public:
    PartnerTimeout(std::weak_ptr<PhoneDataAcquirerBase> acquirer, int32_t id, bool flag)
        : m_acquirer(std::move(acquirer)), m_id(id), m_flag(flag)
    {
    }
    void OnTimeout() override
    {
        // The locked pointer keeps the acquirer alive until its completion has returned.
        const auto acquirer = m_acquirer.lock();
        if (!acquirer)
            return;
        int32_t expected = m_id;
        // Only the request this time-out was armed for; an answered one has cleared the id.
        if (!acquirer->m_timeoutId.compare_exchange_strong(expected, 0))
            return;
        // Freed before the report, so that the completion can start a new request at once.
        acquirer->m_busy.store(0);
        acquirer->OnPartnerTimeout(m_flag);
    }
    void OnCancel() override {}

private:
    const std::weak_ptr<PhoneDataAcquirerBase> m_acquirer;
    const int32_t m_id;
    const bool m_flag;
};

PhoneDataAcquirerBase::~PhoneDataAcquirerBase()
{
    // The registered time-out holds the acquirer weakly and could do nothing after this point, so
    // its entry is dropped now and does not wait out its seconds.
    if (const int32_t id = m_timeoutId.exchange(0))
        rdclientbase::CTimedCallback::Global().Erase(kTimeoutGroup, id);
}

bool PhoneDataAcquirerBase::TryTakeBusy()
{
    // The exchange from 0 to 1 lets one caller through when two threads ask together. The loser
    // must not call ClearBusy, which would end the winner's request.
    uint32_t expected = 0;
    return m_busy.compare_exchange_strong(expected, 1);
}

void PhoneDataAcquirerBase::ClearBusy()
{
    // The time-out goes before the busy mark. With the mark freed first, another thread could take
    // it and arm a new time-out, which this exchange would then remove.
    if (const int32_t id = m_timeoutId.exchange(0))
        rdclientbase::CTimedCallback::Global().Erase(kTimeoutGroup, id);
    m_busy.store(0);
}

void PhoneDataAcquirerBase::StartPartnerTimeout(bool flag)
{
    const int32_t id = g_nextTimeoutId.fetch_add(1);
    // The id is published before the callback is registered, so that a time-out finds its own id
    // in m_timeoutId however early it runs. An older one still armed is erased.
    if (const int32_t old = m_timeoutId.exchange(id))
        rdclientbase::CTimedCallback::Global().Erase(kTimeoutGroup, old);
    rdclientbase::CTimedCallback::Global().Add(kTimeoutGroup, id, std::make_shared<PartnerTimeout>(m_self, id, flag),
                                               kRequestTimeoutSeconds);
}

bool PhoneDataAcquirerBase::SendToPartner(const std::shared_ptr<CServerClientBaseGUI>& session, BCommand& command)
{
    const auto& socket = session->GetSocket();
    // False for a missing socket as well as a refused send; the callers then fail at once and do
    // not wait for the time-out.
    return socket && socket->Send(command, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
}

void PhoneDataAcquirerBase::SendToIncomingSessions(BCommand& command)
{
    // Without a session manager there is nobody to tell, and the command is dropped.
    if (const auto manager = SessionManagerServer::FindInstance())
        manager->SendCommandToAll(command);
}

void PhoneDataAcquirerBase::SendFailureNotice(uint32_t code)
{
    BCommand command = conf::MakeTelephoneConferenceCommand();
    command.SetParamU32(conf::kParamFailure, code);
    SendToIncomingSessions(command);
}

// The session number.

std::shared_ptr<SessionNumberAcquirer> SessionNumberAcquirer::Create(Completion completion)
{
    std::shared_ptr<SessionNumberAcquirer> acquirer(new SessionNumberAcquirer(std::move(completion)));
    // The constructor cannot know its owner, so the weak self reference is set here, before anyone
    // can send a request.
    acquirer->m_self = acquirer;
    return acquirer;
}

void SessionNumberAcquirer::Complete(bool failed, bool flag, const std::wstring& number) const
{
    if (m_completion)
        m_completion(failed, flag, number);
}

void SessionNumberAcquirer::Acquire(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag)
{
    if (!session)
        return;
    // A number already stored with the session wins over the later checks, so a meeting can
    // complete with it too. The completion then runs inside this call.
    if (const std::wstring stored = session->GetConferenceFirstText(); !stored.empty()) {
        Complete(false, flag, stored);
        return;
    }
    // From here a meeting, or a side other than the two below, ends without a completion; a caller
    // must not count on one for each Acquire.
    if (session->IsMeetingConnection())
        return;
    const int side = session->GetSessionSide();
    if (side == SideControlling)
        RequestFromPartner(session, flag);
    else if (side == SideIncoming)
        RequestFromMaster(session, flag);
}

// After true the busy mark stays taken until the reply handler calls ClearBusy, so a handler
// passed here must do that for failed results too. After false nothing was sent and the completion
// is not called.
bool PhoneDataAcquirerBase::SendMasterRequest(const std::shared_ptr<CServerClientBaseGUI>& session, uint32_t what,
                                              MasterReply onReply)
{
    if (!session)
        return false;
    if (session->GetSessionSide() == SideControlling) {
        RD_LOG(Info, L"Client phone widget may not call master functions.");
        return false;
    }
    const auto link = rdshared::InterProcessSharedInstance.Get();
    // The link is tested before the mark is taken; in the other order a missing link would leave
    // the acquirer busy with no reply to free it.
    if (!link || !TryTakeBusy())
        return false;
    BCommand request = conf::MakeMasterRequest(what);
    // A weak reference, so that a waiting reply does not keep the acquirer alive; a reply that
    // comes after its end is dropped.
    const std::weak_ptr<PhoneDataAcquirerBase> weak = m_self;
    link->SendCommand(
        request, kMasterDestination,
        [weak, onReply = std::move(onReply)](const std::shared_ptr<BCommand>& reply, uint32_t result) {
            // A null reply becomes an empty command. Handlers get a valid reference either way and
            // judge by the result first.
            if (const auto self = weak.lock())
                onReply(*self, reply ? *reply : BCommand(), result);
        },
        kRequestTimeoutSeconds, false);
    return true;
}

void SessionNumberAcquirer::RequestFromMaster(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag)
{
    if (!SendMasterRequest(session, conf::kMasterWhatSessionNumber,
                           [flag](PhoneDataAcquirerBase& self, const BCommand& reply, uint32_t result) {
                               // The cast holds because `self` comes from this object's own
                               // m_self.
                               static_cast<SessionNumberAcquirer&>(self).OnMasterReply(reply, result, flag);
                           }))
        return;
    // Reached only when the request went out, so the sessions are not told of one that was
    // refused.
    if (const auto manager = SessionManagerServer::FindInstance())
        manager->SendControlToAll(kControlSessionNumberRequested, 1);
}

void SessionNumberAcquirer::RequestFromPartner(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag)
{
    if (!session || session->GetSessionSide() != SideControlling)
        return;
    if (!TryTakeBusy()) {
        RD_LOG(Error, L"Client window not available.");
        return;
    }
    BCommand command = conf::MakeTelephoneConferenceCommand();
    command.SetParamU8(conf::kParamAskSessionNumber, 1);
    // Armed before the send. An answer could arrive before a later arming, and its ClearBusy would
    // then leave a time-out to fire for a finished request.
    StartPartnerTimeout(flag);
    if (!SendToPartner(session, command)) {
        // Clearing first disarms the time-out, so the failure is not reported a second time, and
        // lets the completion ask again.
        ClearBusy();
        ReportFailure(flag);
    }
}

void SessionNumberAcquirer::OnPartnerTimeout(bool flag)
{
    RD_LOG(Info, L"Session number not received from the partner within 10 seconds.");
    ReportFailure(flag);
}

void SessionNumberAcquirer::OnMasterReply(const BCommand& reply, uint32_t result, bool flag)
{
    // Done on every path before the completion runs, which may therefore start the next request.
    ClearBusy();
    if (result != rdclientbase::CallbackAnswered) {
        RD_LOG(Info, L"Session number not received from master Server. Timeout/Canceled");
        ReportFailure(flag);
        SendFailureNotice(conf::kFailureSessionNumber);
        return;
    }
    // Presence alone is tested here; an empty number that is present goes on as an answer.
    if (!reply.HasParam(conf::kParamMasterSessionNumber)) {
        ReportFailure(flag);
        SendFailureNotice(conf::kFailureSessionNumber);
        RD_LOG(Info, L"No data for session number received from master server.");
        return;
    }
    const std::wstring number = reply.GetParamString(conf::kParamMasterSessionNumber).value;
    Complete(false, flag, number);
    // The owner hears first, then the number goes on to the incoming sessions.
    SendSessionNumber(number);
}

void SessionNumberAcquirer::ReportFailure(bool flag)
{
    Complete(true, flag, std::wstring());
}

void SessionNumberAcquirer::SendSessionNumber(const std::wstring& number)
{
    BCommand command = conf::MakeTelephoneConferenceCommand();
    command.SetParamString(conf::kParamSessionNumber, number);
    SendToIncomingSessions(command);
}

// The country table.

std::shared_ptr<TelephoneTableAcquirer> TelephoneTableAcquirer::Create(Completion completion)
{
    std::shared_ptr<TelephoneTableAcquirer> acquirer(new TelephoneTableAcquirer(std::move(completion)));
    acquirer->m_self = acquirer;
    return acquirer;
}

void TelephoneTableAcquirer::Complete(bool failed, bool flag, const Records& records) const
{
    if (m_completion)
        m_completion(failed, flag, records);
}

void TelephoneTableAcquirer::Acquire(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag)
{
    // Connection parameters hold no country table in this program, so a session always asks.
    if (IsBusy() || !session || session->IsMeetingConnection())
        return;
    switch (session->GetSessionSide()) {
    case SideIncoming:
        RequestFromMaster(session, flag);
        break;
    case SideControlling:
        // Without an active session the controlling side asks nothing, and no completion follows.
        if (session->IsSessionActive())
            RequestFromPartner(session, flag);
        break;
    default:
        RD_LOG(Info, L"Invalid SCBType. Neither Server nor Client. Telephone table not acquired.");
        break;
    }
}

void TelephoneTableAcquirer::RequestFromMaster(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag)
{
    // The result is not needed: a request that was not sent took no mark and has nothing to undo.
    SendMasterRequest(session, conf::kMasterWhatCountryTable,
                      [flag](PhoneDataAcquirerBase& self, const BCommand& reply, uint32_t result) {
                          static_cast<TelephoneTableAcquirer&>(self).OnMasterReply(reply, result, true, flag);
                      });
}

void TelephoneTableAcquirer::RequestFromPartner(const std::shared_ptr<CServerClientBaseGUI>& session, bool flag)
{
    // The mark is taken last, so a wrong session or side cannot leave it set.
    if (!session || session->GetSessionSide() != SideControlling || !TryTakeBusy())
        return;
    BCommand command = conf::MakeTelephoneConferenceCommand();
    command.SetParamU8(conf::kParamAskCountryTable, 1);
    StartPartnerTimeout(flag);
    if (!SendToPartner(session, command)) {
        ClearBusy();
        ReportFailure(flag);
    }
}

void TelephoneTableAcquirer::OnPartnerTimeout(bool flag)
{
    RD_LOG(Info, L"Country table not received from the partner within 10 seconds.");
    ReportFailure(flag);
}

// `forward` decides whether a good table also goes to the incoming sessions; the request to the
// master passes true. Failure notices go out whatever its value.
void TelephoneTableAcquirer::OnMasterReply(const BCommand& reply, uint32_t result, bool forward, bool flag)
{
    ClearBusy();
    if (result != rdclientbase::CallbackAnswered) {
        RD_LOG(Error, L"Cannot display country names, timeout!");
        ReportFailure(flag);
        SendFailureNotice(conf::kFailureCountryTable);
        return;
    }
    const auto table = conf::ReadCountryTable(reply, conf::kParamMasterCountryTable);
    if (table.status == conf::TableStatus::Malformed)
        RD_LOG(Error, L"Caught exception while retrieving CountryPhoneData: a record's length runs past the list");
    else if (table.status == conf::TableStatus::TooLarge)
        RD_LOG(Error, L"Caught exception while retrieving CountryPhoneData: more than 300 countries or more than 16 "
                      L"numbers for a country");
    // An absent, malformed or oversized table ends alike, with no partial list. The last two have
    // logged their cause above.
    if (table.status != conf::TableStatus::Read) {
        RD_LOG(Error, L"Cannot display country names, no list receieved!");
        ReportFailure(flag);
        SendFailureNotice(conf::kFailureCountryTable);
        return;
    }
    // The records belong to this call, so a completion must copy what it wants to keep.
    Complete(false, flag, table.records);
    if (forward)
        SendTelephoneTable(table.records);
}

void TelephoneTableAcquirer::ReportFailure(bool flag)
{
    Complete(true, flag, Records());
}

void TelephoneTableAcquirer::SendTelephoneTable(const Records& records)
{
    BCommand command = conf::MakeTelephoneConferenceCommand();
    // Written anew from the checked records: the master sends the table in parameter 1, the
    // sessions get it in parameter 3.
    conf::WriteCountryTable(command, conf::kParamCountryTable, records);
    SendToIncomingSessions(command);
}

} // namespace rdgui
