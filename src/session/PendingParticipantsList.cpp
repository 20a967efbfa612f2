#include "session/PendingParticipantsList.h"

#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "session/CParticipantManagerBase.h"

#include <boost/format.hpp>

namespace rdclientbase {

PendingParticipantsList::PendingParticipantsList(CParticipantManagerBase& owner) : m_owner(owner) {}

PendingParticipantsList::~PendingParticipantsList()
{
    m_added.disconnect_all_slots();
    m_removed.disconnect_all_slots();
    m_changed.disconnect_all_slots();
}

int PendingParticipantsList::PendingParticipantChanged(const rdhelper::BCommand& command)
{
    if (!m_owner.ValidateAndDistributeCommand(command))
        return 0;
    const auto participant = rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamParticipant));
    const uint32_t action = command.GetParamU32(kParamAction).value;

    if (action == Action::Added) {
        PendingParticipant request;
        request.name = command.GetParamString(kParamName).value;
        bool acceptNow = false;
        {
            std::unique_lock lock(m_requestsLock);
            if (m_requests.count(participant)) {
                lock.unlock();
                RD_LOG_LIMITED(m_owner.LogLimiter(), L"PendingParticipantChanged already added",
                               rdhelper::LogLevel::Warning,
                               boost::wformat(L"PendingParticipantsList::PendingParticipantChanged(): pid %1% already "
                                              L"added") %
                                   ParticipantIdentifierText(participant));
                return 0;
            }
            // An auto-accepted request is decided at once only while someone here may decide;
            // otherwise it waits like any other, so that activation still announces it.
            acceptNow = m_active.load() && IsAutoAccepted(command);
            if (!acceptNow && m_requests.size() >= kMaxRequests) {
                lock.unlock();
                RD_LOG_LIMITED(m_owner.LogLimiter(), L"PendingParticipantChanged list full", rdhelper::LogLevel::Warning,
                               boost::wformat(L"PendingParticipantsList::PendingParticipantChanged(): %1% requests "
                                              L"held, pid %2% refused") %
                                   kMaxRequests % ParticipantIdentifierText(participant));
                return 0;
            }
            if (!acceptNow) {
                request.state = PendingParticipant::StateWaiting;
                request.accountId = command.GetParamU32(kParamAccountId).value;
                request.pictureUrl = ReadPictureUrl(command);
                m_requests.emplace(participant, request);
            }
        }
        if (acceptNow) {
            Accept(participant);
            return 1;
        }
        if (m_active.load())
            m_added(participant, request);
        return 1;
    }

    if (action == Action::Removed) {
        {
            std::unique_lock lock(m_requestsLock);
            if (m_requests.erase(participant) == 0) {
                lock.unlock();
                RD_LOG_LIMITED(m_owner.LogLimiter(), L"PendingParticipantChanged not in list",
                               rdhelper::LogLevel::Warning,
                               boost::wformat(L"PendingParticipantsList::PendingParticipantChanged(): pid %1% not in "
                                              L"list") %
                                   ParticipantIdentifierText(participant));
                return 0;
            }
        }
        if (m_active.load())
            m_removed(participant);
        return 1;
    }

    {
        std::lock_guard lock(m_requestsLock);
        const auto found = m_requests.find(participant);
        if (found == m_requests.end())
            return 0;
        found->second.state = action;
    }
    if (m_active.load())
        m_changed(participant, Action(action));
    return 1;
}

void PendingParticipantsList::SetActive(bool active)
{
    if (active != m_active.load()) {
        std::map<rdhelper::ParticipantIdentifier, PendingParticipant> requests;
        {
            std::lock_guard lock(m_requestsLock);
            requests = m_requests;
        }
        for (const auto& [participant, request] : requests) {
            if (!active)
                m_removed(participant);
            else if (request.state == PendingParticipant::StateWaiting)
                m_added(participant, request);
        }
    }
    m_active.store(active);
}

void PendingParticipantsList::Accept(const rdhelper::ParticipantIdentifier& participant)
{
    Decide(participant, Action::Accepted);
}

void PendingParticipantsList::Deny(const rdhelper::ParticipantIdentifier& participant)
{
    Decide(participant, Action::Denied);
}

void PendingParticipantsList::Decide(const rdhelper::ParticipantIdentifier& participant, Action action)
{
    if (!m_active.load())
        return;
    PendingParticipantChanged(BuildPendingParticipantCommand(action, participant, L"", 0, 0, std::string()));
}

void PendingParticipantsList::AddAutoAcceptEntry(uint32_t number, bool isAccountId)
{
    std::lock_guard lock(m_autoAcceptLock);
    (isAccountId ? m_autoAcceptAccounts : m_autoAcceptParticipants).insert(number);
}

void PendingParticipantsList::RemoveAutoAcceptEntry(uint32_t number, bool isAccountId)
{
    std::lock_guard lock(m_autoAcceptLock);
    (isAccountId ? m_autoAcceptAccounts : m_autoAcceptParticipants).erase(number);
}

void PendingParticipantsList::SetAccountVerifier(AccountVerifier verifier)
{
    std::lock_guard lock(m_autoAcceptLock);
    m_accountVerifier = std::move(verifier);
}

bool PendingParticipantsList::IsAutoAccepted(const rdhelper::BCommand& command) const
{
    const auto participant = rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamParticipant));
    const uint32_t accountId = command.GetParamU32(kParamAccountId).value;
    std::lock_guard lock(m_autoAcceptLock);
    const uint32_t number = uint32_t(participant.GetHigh());
    if (number != 0 && m_autoAcceptParticipants.count(number))
        return true;
    // The account ID is the joiner's own claim; it counts only where the service vouches for it.
    return accountId != 0 && m_autoAcceptAccounts.count(accountId) && m_accountVerifier &&
           m_accountVerifier(participant, accountId);
}

std::vector<rdhelper::BCommand> PendingParticipantsList::GetWaitingRequestCommands() const
{
    std::vector<rdhelper::BCommand> commands;
    std::lock_guard lock(m_requestsLock);
    for (const auto& [participant, request] : m_requests)
        if (request.state == PendingParticipant::StateWaiting)
            commands.push_back(BuildPendingParticipantCommand(Action::Added, participant, request.name, 0,
                                                              request.accountId, request.pictureUrl));
    return commands;
}

bool PendingParticipantsList::GetRequest(const rdhelper::ParticipantIdentifier& participant,
                                         PendingParticipant& request) const
{
    std::lock_guard lock(m_requestsLock);
    const auto found = m_requests.find(participant);
    if (found == m_requests.end())
        return false;
    request = found->second;
    return true;
}

std::size_t PendingParticipantsList::GetRequestCount() const
{
    std::lock_guard lock(m_requestsLock);
    return m_requests.size();
}

void PendingParticipantsList::Clear()
{
    std::lock_guard lock(m_requestsLock);
    m_requests.clear();
    m_active.store(false);
}

rdhelper::BCommand PendingParticipantsList::BuildPendingParticipantCommand(
    uint32_t action, const rdhelper::ParticipantIdentifier& participant, const std::wstring& name, uint32_t value203,
    uint32_t accountId, const std::string& pictureUrl)
{
    rdhelper::BCommand command = CParticipantManagerBase::BuildMeetingCommand(kSubtype);
    command.SetParamU32(kParamAction, action);
    command.SetParamBuffer(kParamParticipant, participant.ToBuffer());
    command.SetParamString(kParamName, name);
    command.SetParamU32(kParamUnused, value203);
    command.SetParamU32(kParamAccountId, accountId);
    if (pictureUrl.empty()) {
        command.SetEmptyParam(kParamPicture);
    } else {
        rdhelper::BCommand picture(kPictureCommandType);
        picture.SetParamByteStringOrEmpty(kParamPictureUrl, pictureUrl);
        command.SetParamBuffer(kParamPicture, picture.Serialize());
    }
    return command;
}

std::string PendingParticipantsList::ReadPictureUrl(const rdhelper::BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(kParamPicture);
    if (bytes.length == 0)
        return {};
    rdhelper::BCommand picture;
    if (picture.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) == 0 ||
        picture.GetType() != kPictureCommandType)
        return {};
    return picture.GetParamByteString(kParamPictureUrl).value;
}

boost::signals2::connection PendingParticipantsList::ConnectAdded(const AddedSignal::slot_type& slot)
{
    return m_added.connect(slot);
}

boost::signals2::connection PendingParticipantsList::ConnectRemoved(const RemovedSignal::slot_type& slot)
{
    return m_removed.connect(slot);
}

boost::signals2::connection PendingParticipantsList::ConnectChanged(const ChangedSignal::slot_type& slot)
{
    return m_changed.connect(slot);
}

} // namespace rdclientbase
