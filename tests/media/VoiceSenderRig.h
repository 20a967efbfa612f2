// Side A's voice sender over the tests' pseudo-socket pair: the session objects of both sides,
// both format channels on a synchronous factory, and the service's announcements of A's V3 streams
// and of B's subscriptions, which the pair does not play for voice streams.
#pragma once

#include "core/BCommand.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoiceSenderFormatChannel.h"
#include "media/voip/VoiceSenderSessionFormatChannelManager.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/EventType.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdtest {



struct VoiceRigSession : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

// What a format channel's activity signal said, in order.
struct VoiceActivityLog {
    void Record(bool active)
    {
        std::lock_guard lock(mutex);
        values.push_back(active);
    }
    std::vector<bool> Values()
    {
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<bool> values;
};

// The pair's first two stream IDs, which side A's V3 registrations take (control first).
constexpr uint32_t kControlStream = 1000;
constexpr uint32_t kDataStream = 1001;

// Side A's voice sender end of one session over the tests' pseudo-socket pair, with both format
// channels on a synchronous factory over a pool of 2, and the service's word played by hand.
struct VoiceSenderRig {
    VoiceSenderRig()
    {
        for (auto side : {PseudoSocketPair::A, PseudoSocketPair::B}) {
            auto session = std::make_shared<VoiceRigSession>(pair[side].params);
            session->SetSocket(pair[side].socket);
            (*sessions)[pair[side].sessionId] = session;
        }
        // A manager's last task may take its branch off a format channel after the test.
        v3->ConnectActivityObserver([log = v3Activity](bool active) { log->Record(active); });
        v1->ConnectActivityObserver([log = v1Activity](bool active) { log->Record(active); });
    }

    std::shared_ptr<rdmultimedia::VoiceSenderSessionFormatChannelManager> MakeManager(PseudoSocketPair::Side side)
    {
        return rdmultimedia::VoiceSenderSessionFormatChannelManager::Create(int(pair[side].sessionId), v3, v1, pool, L"VoIP: Sender: ",
                                                              finder);
    }

    // The channels as the manager's strand sees them, once every earlier post has run.
    template <class Read>
    auto OnStrand(const std::shared_ptr<rdmultimedia::VoiceSenderSessionFormatChannelManager>& manager, Read read)
    {
        std::promise<decltype(read(std::declval<const std::map<rdmultimedia::VoIP_Version, rdmultimedia::VoiceSenderSessionFormatChannel>&>()))> done;
        manager->Inspect([&](const auto& channels) { done.set_value(read(channels)); });
        return done.get_future().get();
    }

    bool HasSender(const std::shared_ptr<rdmultimedia::VoiceSenderSessionFormatChannelManager>& manager, rdmultimedia::VoIP_Version version)
    {
        return OnStrand(manager, [version](const auto& channels) { return bool(channels.at(version).GetSender()); });
    }

    // The service's word to side A's participant manager: its V3 streams exist, and who takes them.
    void AnnounceStreams()
    {
        // The participants stay unlisted: a listed partner would be a version-1 listener at once.
        pair.PublishFileStreams(PseudoSocketPair::Participants::Unlisted);
        for (const auto& [id, type] : {std::pair{kControlStream, 25u}, {kDataStream, 26u}}) {
            auto announcement = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassMeeting);
            announcement->SetParamBuffer(1, pair[PseudoSocketPair::A].participant.ToBuffer());
            announcement->SetParamU32(3, id);
            announcement->SetParamU32(100, type);
            announcement->SetParamU32(4, 0);
            pair[PseudoSocketPair::A].manager->Received_MeetingCommand(announcement);
        }
    }
    void Subscribe(uint32_t streamId, bool subscribe)
    {
        auto notice = std::make_shared<rdhelper::BCommand>(3, rdhelper::BCommand::ClassMeeting);
        notice->SetParamBuffer(1, pair[PseudoSocketPair::B].participant.ToBuffer());
        notice->SetParamU32(3, streamId);
        notice->SetParamU8(100, subscribe ? 1 : 0);
        notice->SetParamU32(4, 0);
        pair[PseudoSocketPair::A].manager->Received_MeetingCommand(notice);
    }
    void ParticipantAdded(PseudoSocketPair::Side to, PseudoSocketPair::Side participant)
    {
        RaiseParticipantEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, to, participant);
    }
    void ParticipantRemoved(PseudoSocketPair::Side to, PseudoSocketPair::Side participant)
    {
        RaiseParticipantEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, to, participant);
    }
    void RaiseParticipantEvent(rdshared::eEventType type, PseudoSocketPair::Side to, PseudoSocketPair::Side participant)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(pair[to].sessionId));
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(pair[participant].participant.ToUInt64()));
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    }
    // Every command side B has received from A so far, in order.
    std::vector<rdhelper::BCommand> AllReceivedByB()
    {
        EXPECT_TRUE(pair.WaitUntilIdle());
        std::vector<rdhelper::BCommand> found;
        std::shared_ptr<rdhelper::BCommand> command;
        while (pair[PseudoSocketPair::B].socket->ReceiveWithin(command, std::chrono::milliseconds(0)) ==
               rdshared::CGeneralSocket::Received)
            if (command)
                found.push_back(*command);
        return found;
    }
    // Those of one type.
    std::vector<rdhelper::BCommand> ReceivedByB(uint8_t type)
    {
        std::vector<rdhelper::BCommand> found;
        for (auto& command : AllReceivedByB())
            if (command.GetType() == type)
                found.push_back(std::move(command));
        return found;
    }

    PseudoSocketPair pair;
    // A manager's last task may run on the pool after the test: the finder keeps what it reads.
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<VoiceRigSession>>> sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<VoiceRigSession>>>();
    rdmultimedia::VoIPChannelsOfSession::SessionFinder finder = [sessions = sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        const auto found = sessions->find(id);
        return found != sessions->end() ? found->second : nullptr;
    };
    std::shared_ptr<MultimediaPipeline::ThreadPool> pool = MultimediaPipeline::ThreadPool::Create(2, L"VoIP: Sender: ");
    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory =
        std::make_shared<MultimediaPipeline::PipelineFactory>(pool, true);
    const rdmultimedia::DataTypeAudioFramePCM type = rdmultimedia::AudioFrameMonoPCMInt16::MonoType(16000, 320);
    std::shared_ptr<rdmultimedia::VoiceSenderFormatChannel> v3 = std::make_shared<rdmultimedia::VoiceSenderFormatChannel>(rdmultimedia::VoIP_V3, type, factory);
    std::shared_ptr<rdmultimedia::VoiceSenderFormatChannel> v1 = std::make_shared<rdmultimedia::VoiceSenderFormatChannel>(rdmultimedia::VoIP_V1, type, factory);
    std::shared_ptr<VoiceActivityLog> v3Activity = std::make_shared<VoiceActivityLog>();
    std::shared_ptr<VoiceActivityLog> v1Activity = std::make_shared<VoiceActivityLog>();
};

} // namespace rdtest
