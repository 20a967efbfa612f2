/*
 * Gives a login its copy of a partner's throttle record and hands the changes back when the login
 * lets go of it. Create asks the service and waits for a bounded time; without an answer it falls
 * back on the records kept in this process. From then on the time and level fetched stay as a
 * base, and the setters note only increases over it. The destructor first stores the result in the
 * process and then sends the increases to the service, so the lifetime of the object decides when
 * a login's outcome counts.
 */
#include "session/BlockInformationProxy.h"

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace rdshared {

using rdclientbase::BlockInformation;
using Command = rdclientbase::BlockInformationCommand;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

namespace {

// This process's copies of the records its logins handed back.
struct ProcessRecords {
    // Held for every access to the map, which is shared by all proxies of the process.
    std::mutex lock;
    std::map<uint32_t, BlockInformation> records;
};

ProcessRecords& Records()
{
    static ProcessRecords records;
    return records;
}

} // namespace

// What the reply handler settles. The handler holds this and not the proxy: a proxy it held could
// be let go last on the link's thread, and the update of its destruction would then go out after
// the query of the partner's next login.
struct BlockInformationProxy::Fetch {
    // The reply handler and Create agree under the lock on who settles the fetch.
    std::mutex lock;
    // Set once, by the first of Receive and Create to get there; after that Receive drops whatever
    // comes.
    bool settled = false;
    std::optional<BCommand> answer;
    const std::shared_ptr<rdhelper::CEvent> answered = std::make_shared<rdhelper::CEvent>(true);

    // Keeps an answer; any other result leaves the fetch without one.
    void Receive(const BCommand& reply, rdclientbase::ECallbackResult result)
    {
        {
            std::lock_guard held(lock);
            if (settled)
                return;
            settled = true;
            if (result == rdclientbase::CallbackAnswered)
                answer = reply;
        }
        // Signalled after the answer is stored and the lock released, so the woken thread finds
        // the answer and need not wait for this one to let go of the lock.
        answered->Set(rdhelper::CEvent::Signalled, true);
    }
};

BlockInformationProxy::BlockInformationProxy(uint32_t partnerId)
    : BlockInformation(partnerId), m_fetch(std::make_shared<Fetch>())
{
}

std::shared_ptr<BlockInformationProxy> BlockInformationProxy::Create(uint32_t partnerId)
{
    auto proxy = std::make_shared<BlockInformationProxy>(partnerId);
    BCommand query(Command::Type, BCommand::ClassIpcControl);
    query.SetParamU32(Command::ParamPartnerId, partnerId);
    query.SetParamU8(Command::ParamAction, Command::ActionQuery);
    if (const auto ipc = InterProcessSharedInstance.Get()) {
        // An answer that comes after Create gave up finds the fetch settled and is dropped.
        ipc->SendCommand(
            query, InterProcessBase::ProcessTypeService,
            [fetch = proxy->m_fetch](const std::shared_ptr<BCommand>& answer, uint32_t result) {
                // A missing command is replaced by an empty one, so Receive has no null to handle;
                // the result alone decides whether it is kept.
                fetch->Receive(answer ? *answer : BCommand(), static_cast<rdclientbase::ECallbackResult>(result));
            },
            kAnswerLimitSeconds, false);
        proxy->WaitForAnswer();
    }
    // Closes the fetch and takes the answer in one step under the lock, so a reply is either used
    // in full or dropped. With no link to the service there is no answer, and the process record
    // is used.
    std::optional<BCommand> answer;
    {
        std::lock_guard held(proxy->m_fetch->lock);
        proxy->m_fetch->settled = true;
        answer = std::move(proxy->m_fetch->answer);
    }
    if (answer)
        proxy->UseAnswer(*answer);
    else
        proxy->UseProcessRecord();
    return proxy;
}

void BlockInformationProxy::WaitForAnswer()
{
    // The link ends the query after its limit; this bound only covers a link that loses it.
    const uint64_t deadline = rdplatform::MonotonicClock::NowMilliseconds() + kAnswerLimitSeconds * 1000 +
                              kExtraWaitMilliseconds;
    // Wakes every 20 milliseconds to look at the clock. Any result other than a timeout ends the
    // wait, and Create then looks for the answer itself.
    while (m_fetch->answered->Wait(std::chrono::milliseconds(20)) == rdhelper::CEvent::TimedOut) {
        std::lock_guard held(m_fetch->lock);
        if (m_fetch->settled || rdplatform::MonotonicClock::NowMilliseconds() >= deadline)
            return;
    }
}

void BlockInformationProxy::UseAnswer(const BCommand& answer)
{
    m_fromService = true;
    // A parameter the answer lacks has length 0 and leaves the field as it was, which is 0 on a
    // new proxy.
    if (const auto value = answer.GetParamU32(Command::ParamBlockedUntil); value.length)
        m_blockedUntil = value.value;
    if (const auto value = answer.GetParamU32(Command::ParamBlockLevel); value.length)
        m_blockLevel = value.value;
    if (const auto value = answer.GetParamInt32(Command::ParamFailedAttempts); value.length)
        m_failedAttempts = value.value;
}

void BlockInformationProxy::UseProcessRecord()
{
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"BlockInformationProxy: no block information from the service "
                                                     L"for partner %1%; the reduced number of attempts applies") %
                                          m_partnerId);
    {
        ProcessRecords& records = Records();
        std::lock_guard held(records.lock);
        if (const auto found = records.records.find(m_partnerId); found != records.records.end()) {
            m_blockedUntil = found->second.GetBlockedUntil();
            m_blockLevel = found->second.GetBlockLevel();
            m_failedAttempts = found->second.GetFailedAttempts();
        }
    }
    // The raise holds for this login and is remembered so that KeepInProcess can take it off
    // again. Say the minimum is 3 and the record has level 1: the raise is 2, a login that adds
    // one level reads 4, and 4 - 2 = 2 is kept.
    if (m_blockLevel < kUnansweredMinimumLevel) {
        m_levelRaise = kUnansweredMinimumLevel - m_blockLevel;
        m_blockLevel = kUnansweredMinimumLevel;
    }
}

void BlockInformationProxy::KeepInProcess() const
{
    ProcessRecords& records = Records();
    std::lock_guard held(records.lock);
    if (m_removeRecord) {
        records.records.erase(m_partnerId);
        return;
    }
    // Only a partner without a record needs room. The record whose block ends earliest makes way,
    // as losing it shortens a block the least.
    if (records.records.size() >= kMaxProcessRecords && !records.records.count(m_partnerId)) {
        const auto shortest = std::min_element(records.records.begin(), records.records.end(),
                                               [](const auto& a, const auto& b) {
                                                   return a.second.GetBlockedUntil() < b.second.GetBlockedUntil();
                                               });
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"BlockInformationProxy: %1% records kept; that of partner %2% is dropped") %
                   kMaxProcessRecords % shortest->first);
        records.records.erase(shortest);
    }
    // The later of overlapping logins' times and levels wins, so no login lifts another's block.
    BlockInformation& kept = records.records.try_emplace(m_partnerId, m_partnerId).first->second;
    kept.SetBlockedUntil(std::max(kept.GetBlockedUntil(), GetBlockedUntil()));
    kept.SetBlockLevel(std::max(kept.GetBlockLevel(), GetBlockLevel() - m_levelRaise));
    // Overwritten rather than raised to the maximum, so a login that sets the count back to 0 also
    // clears it here.
    kept.SetFailedAttempts(m_failedAttempts);
}

BlockInformationProxy::~BlockInformationProxy()
{
    m_fetch->answered->Set(rdhelper::CEvent::Stopped, true);
    // Runs before the update is sent, so the outcome is kept even when there is no link. Virtual
    // calls in a destructor resolve to this class, so the getters used there include the
    // increases.
    KeepInProcess();
    BCommand update(Command::Type, BCommand::ClassIpcControl);
    update.SetParamU32(Command::ParamPartnerId, m_partnerId);
    update.SetParamU8(Command::ParamAction, Command::ActionUpdate);
    // Increases go out instead of totals, so the service need not take this login's old base for
    // the current state.
    update.SetParamU32(Command::ParamBlockedUntil, m_blockedUntilIncrease);
    update.SetParamU32(Command::ParamBlockLevel, m_blockLevelIncrease);
    update.SetParamInt32(Command::ParamFailedAttempts, m_failedAttempts);
    update.SetParamU8(Command::ParamRemove, m_removeRecord ? 1 : 0);
    // Sent without a reply handler: nothing waits for the outcome.
    if (const auto ipc = InterProcessSharedInstance.Get())
        ipc->SendCommand(update, InterProcessBase::ProcessTypeService, {}, 0, false);
}

// The base stays untouched and the distance to it is stored. With a base of 100, setting 160
// stores 60, setting 130 afterwards stores 30, and setting 90 is ignored.
void BlockInformationProxy::SetBlockedUntil(uint32_t value)
{
    if (value >= m_blockedUntil)
        m_blockedUntilIncrease = value - m_blockedUntil;
}

uint32_t BlockInformationProxy::GetBlockedUntil() const
{
    // Cannot wrap: the increase was computed as an accepted value minus this same base.
    return m_blockedUntil + m_blockedUntilIncrease;
}

// Measured from the level after any raise by UseProcessRecord, so the raise itself is not part of
// what the service is sent.
void BlockInformationProxy::SetBlockLevel(uint32_t value)
{
    if (value >= m_blockLevel)
        m_blockLevelIncrease = value - m_blockLevel;
}

uint32_t BlockInformationProxy::GetBlockLevel() const
{
    return m_blockLevel + m_blockLevelIncrease;
}

void BlockInformationProxy::MarkForRemoval()
{
    // Only marks the record; the process copy is erased and the service told when the proxy is
    // destroyed.
    m_removeRecord = true;
}

} // namespace rdshared
