// A meeting of session records in one process, joined as the router joins them: what a record's
// meeting command sender sends is taken off it, stamped with the sender's participant as the router
// stamps it, and delivered by its destination to the other records' participant managers; a join
// goes to every other manager as the participant command the router announces. Each record's
// local processes are a recording IPC stand-in. Deliveries wait in order until Run.
#pragma once

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/ParticipantIdentifier.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "session/MeetingAccessControl.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

// The session's local processes: every command the session sends them, with the process mask.
class RecordingIPCHandler : public rdnetwork::IPCHandler {
public:
    struct Sent {
        uint32_t mask;
        rdhelper::BCommand command;
    };
    using IPCHandler::IPCHandler;
    bool SendCommand(rdhelper::BCommand& command, uint32_t processTypeMask, bool) override
    {
        sent.push_back({processTypeMask, command});
        return true;
    }
    std::vector<Sent> sent;
};

class MeetingBus {
public:
    static constexpr uint8_t kParamSender = rdnetwork::CPersistentParticipantManager::kParamSender;
    static constexpr uint8_t kParamDestination = rdnetwork::CPersistentParticipantManager::kParamDestination;

    struct Member {
        std::shared_ptr<rdnetwork::RDSessionInformation> record;
        RecordingIPCHandler* ipc = nullptr;
        rdhelper::ParticipantIdentifier id;
        // Class-8 commands to the admission sender.
        std::vector<rdhelper::BCommand> admission;
        rdnetwork::CPersistentParticipantManager& Manager() const { return *record->ParticipantManagerMember; }
    };

    // Participant identifiers ascend with the index.
    explicit MeetingBus(std::size_t count = 3)
    {
        for (std::size_t i = 0; i < count; ++i)
            Add(rdhelper::ParticipantIdentifier(uint32_t(100 + i), int32_t(10 + i)));
    }

    Member& operator[](std::size_t index) { return *m_Members[index]; }
    std::size_t Size() const { return m_Members.size(); }

    // The participant command of a join with the meeting access control every participant sends.
    static rdhelper::BCommand JoinCommand(const rdhelper::ParticipantIdentifier& id, uint32_t roles,
                                          const std::wstring& name)
    {
        rdhelper::BCommand join(rdhelper::CParticipant::CommandType, rdhelper::BCommand::ClassMeeting);
        rdhelper::CParticipant(id, roles, name, std::nullopt, false, 1, {}, 0, "").AddToCommand(join);
        join.SetParamU32(4, 0);
        MeetingAccessControl(MeetingAccessControl::MeetingFullAccess).WriteToBCommand(103, join);
        return join;
    }

    // The router announces the join to the others and echoes it to the member, then the member's
    // stream manager adds its own participant (whatever that sends goes after the announcement).
    // The router's introductions of those already there, which come before the echo, are the
    // test's to make.
    void Join(std::size_t index, uint32_t roles, const std::wstring& name = L"")
    {
        Member& member = *m_Members[index];
        const rdhelper::BCommand join = JoinCommand(member.id, roles, name.empty() ? Name(index) : name);
        for (std::size_t other = 0; other < m_Members.size(); ++other)
            if (other != index && m_Joined[other])
                m_Queue.push_back({index, other, join, true});
        m_Queue.push_back({index, index, join, true});
        m_Joined[index] = true;
        member.Manager().AddParticipant(join);
    }

    // The router's removal of a participant, to every member still there.
    void Leave(std::size_t index)
    {
        m_Joined[index] = false;
        for (std::size_t other = 0; other < m_Members.size(); ++other)
            if (other != index && m_Joined[other])
                m_Members[other]->Manager().RemoveParticipant(m_Members[index]->id);
    }

    // A command the member sends itself, past its manager: the router stamps and routes it.
    void Inject(std::size_t from, rdhelper::BCommand command) { Route(from, std::move(command)); }

    // Delivers until nothing waits; the number delivered.
    std::size_t Run()
    {
        std::size_t delivered = 0;
        while (!m_Queue.empty()) {
            Delivery next = std::move(m_Queue.front());
            m_Queue.pop_front();
            ++delivered;
            rdnetwork::CPersistentParticipantManager& manager = m_Members[next.to]->Manager();
            if (next.join)
                manager.AddParticipant(next.command);
            else
                manager.ProcessNetworkMeetingCommand(next.command);
        }
        return delivered;
    }

    // What the member's sender put on the meeting, in order (stamped).
    const std::vector<rdhelper::BCommand>& SentBy(std::size_t index) const { return m_Sent[index]; }

private:
    struct Delivery {
        std::size_t from;
        std::size_t to;
        rdhelper::BCommand command;
        bool join;
    };

    static std::wstring Name(std::size_t index) { return std::wstring(L"P") + std::to_wstring(index); }

    void Add(const rdhelper::ParticipantIdentifier& id)
    {
        auto member = std::make_unique<Member>();
        member->record = m_Registry.CreateSession(0);
        member->record->IsMeeting = true;
        member->record->RemoteSessionID = 500 + m_Members.size();
        member->id = id;
        auto ipc = std::make_unique<RecordingIPCHandler>(*member->record);
        member->ipc = ipc.get();
        member->record->IPCHandlerMember = std::move(ipc);
        member->Manager().SetMyParticipantIdentifier(id);
        // Connects its filter to the stand-in.
        member->Manager().SessionStarted();
        const std::size_t index = m_Members.size();
        member->record->MeetingCommandSenderMember->FilterSignal.connect([this, index](rdhelper::BCommand& command) {
            Route(index, command);
            return true;
        });
        Member* raw = member.get();
        member->record->MeetingAuthenticationSenderMember->FilterSignal.connect([raw](rdhelper::BCommand& command) {
            raw->admission.push_back(command);
            return true;
        });
        m_Members.push_back(std::move(member));
        m_Joined.push_back(false);
        m_Sent.emplace_back();
    }

    // By parameter 2: one participant, or everyone else for the broadcast identifier or none.
    void Route(std::size_t from, rdhelper::BCommand command)
    {
        command.SetParamBuffer(kParamSender, m_Members[from]->id.ToBuffer());
        m_Sent[from].push_back(command);
        const auto destination = rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamDestination));
        for (std::size_t to = 0; to < m_Members.size(); ++to) {
            if (to == from || !m_Joined[to])
                continue;
            if (command.HasParam(kParamDestination) && destination != kBroadcast && destination != m_Members[to]->id)
                continue;
            m_Queue.push_back({from, to, command, false});
        }
    }

    static constexpr rdhelper::ParticipantIdentifier kBroadcast{0xFFFFFFFFu, -1};

    rdnetwork::RDSessionInformationManager m_Registry;
    std::vector<std::unique_ptr<Member>> m_Members;
    std::vector<bool> m_Joined;
    std::vector<std::vector<rdhelper::BCommand>> m_Sent;
    std::deque<Delivery> m_Queue;
};

} // namespace rdtest
