#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace rdnetwork {

using rdclientbase::BlockInformation;
using Command = rdclientbase::BlockInformationCommand;
using rdhelper::BCommand;

std::optional<BCommand> BlockInformationStore::Receive(const BCommand& command)
{
    const auto action = command.GetParamU8(Command::ParamAction);
    if (action.length == 0)
        return std::nullopt;
    const uint32_t id = command.GetParamU32(Command::ParamPartnerId).value;
    const uint8_t key = command.GetParamU8(Command::ParamKey).value;
    if (key != Command::KeyPartnerId && key != Command::KeyCallerAddress)
        return std::nullopt;

    BlockInformation record(id);
    {
        std::lock_guard held(m_lock);
        const auto found = Locate(key, id);
        switch (action.value) {
        case Command::ActionUpdate:
            Update(found, key, id, command);
            return std::nullopt;
        case Command::ActionReturn:
            if (found != m_records.end())
                found->record.ReturnAttempt(command.GetParamU32(Command::ParamBlockLevel).value);
            return std::nullopt;
        case Command::ActionAttempt: {
            BlockInformation& counted = found != m_records.end() ? found->record : Add(key, id);
            counted.CountAttempt();
            record = counted;
            break;
        }
        case Command::ActionQuery:
            if (found != m_records.end())
                record = found->record;
            break;
        default:
            return std::nullopt;
        }
    }
    BCommand answer(Command::Type, BCommand::ClassIpcControl, std::make_shared<BCommand>(command));
    answer.SetParamU32(Command::ParamPartnerId, id);
    answer.SetParamU32(Command::ParamBlockedUntil, record.GetBlockedUntil());
    answer.SetParamU32(Command::ParamBlockLevel, record.GetBlockLevel());
    answer.SetParamInt32(Command::ParamFailedAttempts, record.GetFailedAttempts());
    return answer;
}

BlockInformationStore::Entries::iterator BlockInformationStore::Locate(uint8_t key, uint32_t id)
{
    return std::find_if(m_records.begin(), m_records.end(),
                        [&](const Entry& entry) { return entry.key == key && entry.record.IsForPartner(id); });
}

BlockInformation& BlockInformationStore::Add(uint8_t key, uint32_t id)
{
    if (m_records.size() >= kMaxRecords) {
        RD_LOG_LIMITED(m_fullLog, L"store full", rdhelper::LogLevel::Error,
                       boost::wformat(L"BlockInformationStore: %1% records held; the oldest, of partner %2%, "
                                      L"is dropped") %
                           kMaxRecords % m_records.front().record.GetPartnerId());
        m_records.pop_front();
    }
    m_records.push_back({key, BlockInformation(id)});
    return m_records.back().record;
}

void BlockInformationStore::Update(Entries::iterator found, uint8_t key, uint32_t id, const BCommand& command)
{
    const uint32_t blockedUntil = command.GetParamU32(Command::ParamBlockedUntil).value;
    const uint32_t level = command.GetParamU32(Command::ParamBlockLevel).value;
    const auto failedAttempts = command.GetParamInt32(Command::ParamFailedAttempts);
    const bool remove = command.GetParamU8(Command::ParamRemove).value != 0;

    if (remove) {
        if (found != m_records.end())
            m_records.erase(found);
        return;
    }
    BlockInformation& record = found != m_records.end() ? found->record : Add(key, id);
    record.MergeBlock(blockedUntil, level);
    // Without the value the count stays as the attempts of the running logins made it.
    if (failedAttempts.length)
        record.SetFailedAttempts(failedAttempts.value);
}

std::optional<BlockInformation> BlockInformationStore::Find(uint32_t partnerId, uint8_t key) const
{
    std::lock_guard held(m_lock);
    for (const Entry& entry : m_records)
        if (entry.key == key && entry.record.IsForPartner(partnerId))
            return entry.record;
    return std::nullopt;
}

std::size_t BlockInformationStore::Size() const
{
    std::lock_guard held(m_lock);
    return m_records.size();
}

} // namespace rdnetwork
