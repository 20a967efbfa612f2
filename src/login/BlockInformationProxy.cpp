#include "login/BlockInformationProxy.h"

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
#include <utility>

namespace rdshared {

using rdclientbase::BlockInformation;
using Command = rdclientbase::BlockInformationCommand;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

namespace {

// This process's copies of the records its logins handed back, by key and ID.
struct ProcessRecords {
    std::mutex lock;
    std::map<std::pair<uint8_t, uint32_t>, BlockInformation> records;

    // Under the lock.
    BlockInformation& Get(uint8_t key, uint32_t id)
    {
        if (records.size() >= BlockInformationProxy::kMaxProcessRecords && !records.count({key, id})) {
            const auto shortest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                return a.second.GetBlockedUntil() < b.second.GetBlockedUntil();
            });
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"BlockInformationProxy: %1% records kept; that of partner %2% is dropped") %
                       BlockInformationProxy::kMaxProcessRecords % shortest->first.second);
            records.erase(shortest);
        }
        return records.try_emplace({key, id}, id).first->second;
    }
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
    // The reply handler and the asking thread agree under the lock on who settles the fetch.
    std::mutex lock;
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
        answered->Set(rdhelper::CEvent::Signalled, true);
    }

    void Wait()
    {
        // The link ends the request after its limit; this bound only covers a link that loses it.
        const uint64_t deadline = rdplatform::MonotonicClock::NowMilliseconds() + kAnswerLimitSeconds * 1000 +
                                  kExtraWaitMilliseconds;
        while (answered->Wait(std::chrono::milliseconds(20)) == rdhelper::CEvent::TimedOut) {
            std::lock_guard held(lock);
            if (settled || rdplatform::MonotonicClock::NowMilliseconds() >= deadline)
                return;
        }
    }
};

BlockInformationProxy::BlockInformationProxy(uint32_t partnerId) : BlockInformation(partnerId) {}

std::optional<BCommand> BlockInformationProxy::Ask(BCommand& request)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc)
        return std::nullopt;
    const auto fetch = std::make_shared<Fetch>();
    // An answer that comes after the wait gave up finds the fetch settled and is dropped.
    ipc->SendCommand(
        request, InterProcessBase::ProcessTypeService,
        [fetch](const std::shared_ptr<BCommand>& answer, uint32_t result) {
            fetch->Receive(answer ? *answer : BCommand(), static_cast<rdclientbase::ECallbackResult>(result));
        },
        kAnswerLimitSeconds, false);
    fetch->Wait();
    std::lock_guard held(fetch->lock);
    fetch->settled = true;
    // A refusal gives no record: the login goes on as without the service.
    if (fetch->answer && fetch->answer->GetParamU8(Command::ParamRefused).value != 0)
        return std::nullopt;
    return std::move(fetch->answer);
}

BCommand BlockInformationProxy::Request(const Record& record, uint8_t action)
{
    BCommand request(Command::Type, BCommand::ClassIpcControl);
    request.SetParamU32(Command::ParamPartnerId, record.read.GetPartnerId());
    request.SetParamU8(Command::ParamAction, action);
    if (record.key != Command::KeyPartnerId)
        request.SetParamU8(Command::ParamKey, record.key);
    return request;
}

std::shared_ptr<BlockInformationProxy> BlockInformationProxy::Create(uint32_t partnerId,
                                                                     std::optional<uint32_t> callerAddress)
{
    auto proxy = std::make_shared<BlockInformationProxy>(partnerId);
    // A claimed ID counts apart from the routed logins of that ID, which a LAN caller must not block.
    proxy->m_records.push_back({callerAddress ? Command::KeyClaimedId : Command::KeyPartnerId,
                                BlockInformation(partnerId)});
    if (callerAddress)
        proxy->m_records.push_back({Command::KeyCallerAddress, BlockInformation(*callerAddress)});
    for (Record& record : proxy->m_records) {
        BCommand query = Request(record, Command::ActionQuery);
        if (const std::optional<BCommand> answer = Ask(query)) {
            UseAnswer(record, *answer);
        } else {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"BlockInformationProxy: no block information from the service for %1% %2%; the "
                                  L"reduced number of attempts applies") %
                       (record.key == Command::KeyCallerAddress ? L"address" : L"partner") % record.read.GetPartnerId());
            UseProcessRecord(record, false);
        }
    }
    proxy->Combine();
    return proxy;
}

void BlockInformationProxy::UseAnswer(Record& record, const BCommand& answer)
{
    record.fromService = true;
    if (const auto value = answer.GetParamU32(Command::ParamBlockedUntil); value.length)
        record.read.SetBlockedUntil(value.value);
    if (const auto value = answer.GetParamU32(Command::ParamBlockLevel); value.length)
        record.read.SetBlockLevel(value.value);
    if (const auto value = answer.GetParamInt32(Command::ParamFailedAttempts); value.length)
        record.read.SetFailedAttempts(value.value);
}

void BlockInformationProxy::UseProcessRecord(Record& record, bool count)
{
    {
        ProcessRecords& records = Records();
        std::lock_guard held(records.lock);
        const uint32_t id = record.read.GetPartnerId();
        BlockInformation* kept = nullptr;
        if (count) {
            kept = &records.Get(record.key, id);
            kept->CountAttempt();
        } else if (const auto found = records.records.find({record.key, id}); found != records.records.end()) {
            kept = &found->second;
        }
        if (kept)
            record.read = *kept;
    }
    record.levelRaise = 0;
    if (record.read.GetBlockLevel() < kUnansweredMinimumLevel) {
        record.levelRaise = kUnansweredMinimumLevel - record.read.GetBlockLevel();
        record.read.SetBlockLevel(kUnansweredMinimumLevel);
    }
}

void BlockInformationProxy::Combine()
{
    uint32_t blockedUntil = 0;
    uint32_t level = 0;
    int32_t failed = 0;
    for (const Record& record : m_records) {
        blockedUntil = std::max(blockedUntil, record.read.GetBlockedUntil());
        level = std::max(level, record.read.GetBlockLevel());
        failed = std::max(failed, record.read.GetFailedAttempts());
    }
    m_blockedUntil = blockedUntil;
    m_blockLevel = level;
    if (!m_failedAttemptsSet)
        m_failedAttempts = failed;
}

bool BlockInformationProxy::TakeAttempt()
{
    bool counted = true;
    for (Record& record : m_records) {
        if (record.fromService) {
            BCommand attempt = Request(record, Command::ActionAttempt);
            const std::optional<BCommand> answer = Ask(attempt);
            if (!answer) {
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"BlockInformationProxy: the service did not count the attempt of %1%") %
                           record.read.GetPartnerId());
                counted = false;
                continue;
            }
            UseAnswer(record, *answer);
        } else {
            UseProcessRecord(record, true);
        }
        record.taken = true;
        record.takenAtLevel = record.read.GetBlockLevel() - record.levelRaise;
    }
    if (!counted)
        ReturnAttempt();
    Combine();
    return counted;
}

void BlockInformationProxy::ReturnAttempt()
{
    for (Record& record : m_records) {
        if (!record.taken)
            continue;
        record.taken = false;
        if (record.read.GetFailedAttempts() > 0)
            record.read.SetFailedAttempts(record.read.GetFailedAttempts() - 1);
        if (record.fromService) {
            BCommand back = Request(record, Command::ActionReturn);
            back.SetParamU32(Command::ParamBlockLevel, record.takenAtLevel);
            if (const auto ipc = InterProcessSharedInstance.Get())
                ipc->SendCommand(back, InterProcessBase::ProcessTypeService, {}, 0, false);
        } else {
            ProcessRecords& records = Records();
            std::lock_guard held(records.lock);
            if (const auto found = records.records.find({record.key, record.read.GetPartnerId()});
                found != records.records.end())
                found->second.ReturnAttempt(record.takenAtLevel);
        }
    }
    Combine();
}

// A record gets what the login set, not the others' values: a LAN caller's address is not
// blocked for the partner ID it claims, nor that ID for the address.
uint32_t BlockInformationProxy::BlockedUntilToKeep(const Record& record) const
{
    return std::max(record.read.GetBlockedUntil(), m_setBlockedUntil);
}

uint32_t BlockInformationProxy::LevelToKeep(const Record& record) const
{
    const uint32_t level = std::max(record.read.GetBlockLevel(), m_setBlockLevel);
    return level >= record.levelRaise ? level - record.levelRaise : 0;
}

void BlockInformationProxy::KeepInProcess(const Record& record) const
{
    ProcessRecords& records = Records();
    std::lock_guard held(records.lock);
    const uint32_t id = record.read.GetPartnerId();
    if (m_removeRecord) {
        records.records.erase({record.key, id});
        return;
    }
    // The later of overlapping logins' times and levels wins, so no login lifts another's block.
    BlockInformation& kept = records.Get(record.key, id);
    kept.MergeBlock(BlockedUntilToKeep(record), LevelToKeep(record));
    // A record of this process counts the attempts in itself.
    if (m_failedAttemptsSet || record.fromService)
        kept.SetFailedAttempts(m_failedAttemptsSet ? m_failedAttempts : record.read.GetFailedAttempts());
}

bool BlockInformationProxy::IsFromService() const
{
    return std::all_of(m_records.begin(), m_records.end(), [](const Record& record) { return record.fromService; });
}

BlockInformationProxy::~BlockInformationProxy()
{
    const auto ipc = InterProcessSharedInstance.Get();
    for (const Record& record : m_records) {
        KeepInProcess(record);
        // The service drops a record only for a login it was told got in.
        if (m_removeRecord && ipc) {
            BCommand succeeded = Request(record, Command::ActionSucceeded);
            ipc->SendCommand(succeeded, InterProcessBase::ProcessTypeService, {}, 0, false);
        }
        // What this login adds to the record: other logins of the partner add theirs.
        const uint32_t blockedUntil = BlockedUntilToKeep(record);
        const uint32_t level = LevelToKeep(record);
        BlockInformation base = record.read;
        base.SetBlockLevel(record.read.GetBlockLevel() - record.levelRaise);
        // A block is added to the record as it stands now, not as this login read it: logins that
        // ran out of the shared budget at once then block the partner as one login would, where
        // their growths from one start would add up to blocks none of them set.
        if (ipc && record.fromService && !m_removeRecord &&
            (blockedUntil > base.GetBlockedUntil() || level > base.GetBlockLevel())) {
            Record now = record;
            BCommand query = Request(record, Command::ActionQuery);
            if (const std::optional<BCommand> answer = Ask(query)) {
                UseAnswer(now, *answer);
                base = now.read;
            }
        }
        BCommand update = Request(record, Command::ActionUpdate);
        update.SetParamU32(Command::ParamBlockedUntil,
                           blockedUntil > base.GetBlockedUntil() ? blockedUntil - base.GetBlockedUntil() : 0);
        update.SetParamU32(Command::ParamBlockLevel, level > base.GetBlockLevel() ? level - base.GetBlockLevel() : 0);
        // The query and this update are not one step: another login's update may come between.
        update.SetParamU32(Command::ParamGrownFromLevel, base.GetBlockLevel());
        if (m_failedAttemptsSet)
            update.SetParamInt32(Command::ParamFailedAttempts, m_failedAttempts);
        update.SetParamU8(Command::ParamRemove, m_removeRecord ? 1 : 0);
        if (ipc)
            ipc->SendCommand(update, InterProcessBase::ProcessTypeService, {}, 0, false);
    }
}

void BlockInformationProxy::SetBlockedUntil(uint32_t value)
{
    if (value >= m_blockedUntil)
        m_setBlockedUntil = std::max(m_setBlockedUntil, value);
}

uint32_t BlockInformationProxy::GetBlockedUntil() const
{
    return std::max(m_blockedUntil, m_setBlockedUntil);
}

void BlockInformationProxy::SetBlockLevel(uint32_t value)
{
    if (value >= m_blockLevel)
        m_setBlockLevel = std::max(m_setBlockLevel, value);
}

uint32_t BlockInformationProxy::GetBlockLevel() const
{
    return std::max(m_blockLevel, m_setBlockLevel);
}

void BlockInformationProxy::SetFailedAttempts(int32_t value)
{
    m_failedAttempts = value;
    m_failedAttemptsSet = true;
}

void BlockInformationProxy::MarkForRemoval()
{
    m_removeRecord = true;
}

} // namespace rdshared
