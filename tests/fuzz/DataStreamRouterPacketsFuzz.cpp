// Runs arbitrary sequences of data-stream packets (any flags and lengths), cache resets and
// subscribers coming and going through one cached stream's router, with the in-memory store of a
// size the input picks. Afterwards, and after each step: the cached byte count is what the store
// holds; every caught-up subscriber got each packet routed while it was subscribed and the stream
// was taking packets, once and in order; and every packet's two handlers ran exactly once.
#include "../support/MemoryCacheStore.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "network/Subscriber.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kStreamId = 4;

class Control : public rdasiolib::CMeetingControl {
public:
    using CMeetingControl::CMeetingControl;
    std::wstring GetConnectionDescription(const SenderPtr&) override { return L""; }
};

class Participant : public rdasiolib::CParticipantRouter {
public:
    using CParticipantRouter::CParticipantRouter;
    void SendPriorizedCommand(const CommandPtr& command) override
    {
        numbers.push_back(rdhelper::ReadLittleEndian<uint32_t>(command->m_Command.GetData() + 4));
    }
    std::vector<uint32_t> numbers;
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Drain()
{
    std::promise<void> done;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done.set_value(); });
    done.get_future().wait();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto store = std::make_shared<rdtest::MemoryCacheStore>(4096, 64u * (data[0] + 1));
    auto factory = std::make_shared<rdasiolib::CPriorizedCommandFactory>();
    auto control = std::make_shared<Control>(0, 1, store, store, nullptr, factory, 1);
    auto owner = std::make_shared<Participant>(rdhelper::ParticipantIdentifier(1, 0));
    auto stream = std::make_shared<rdasiolib::DataStreamRouter>(control, owner);
    stream->m_Properties.streamId = kStreamId;
    stream->m_Properties.isCached = true;
    stream->SetCacheWriter(store->CreateWriter(1, kStreamId));

    struct Member {
        std::shared_ptr<Participant> participant;
        std::shared_ptr<rdasiolib::CSubscriber> subscriber;
        std::vector<uint32_t> expected; // packets routed while it was caught up
    };
    std::map<int32_t, Member> members;
    std::atomic<uint32_t> completions{0};
    uint32_t packets = 0;

    for (size_t at = 1; at < size;) {
        const uint8_t op = data[at++];
        switch (op % 4) {
        case 0:
        case 1: { // a packet: flags, then a length
            const uint8_t flags = at < size ? data[at++] : 0;
            const uint32_t length = 12 + (at < size ? data[at++] : 0) * 7;
            std::vector<uint8_t> payload(length, 0);
            rdhelper::WriteLittleEndian<uint16_t>(payload.data(), 12);
            payload[2] = flags;
            rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 4, ++packets);
            rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 8, kStreamId);
            const rdhelper::CCommand packet(107, payload.data(), length);
            bool taken;
            {
                std::lock_guard<std::recursive_mutex> lock(stream->GetLock());
                taken = !stream->IsResetPending() || (flags & rdasiolib::DataStreamRouter::kFlagStreamStart);
            }
            std::map<int32_t, bool> caughtUpBefore;
            for (auto& [id, member] : members)
                caughtUpBefore[id] = member.subscriber->IsCaughtUp();
            auto count = [&completions](const boost::system::error_code&) { ++completions; };
            stream->HandleDataStreamPacket(packet, packet.GetData(), count, count);
            for (auto& [id, member] : members)
                if (taken && (caughtUpBefore[id] || member.subscriber->IsCaughtUp()))
                    member.expected.push_back(packets);
            break;
        }
        case 2: { // a subscriber joins; with cached data it has no reader, so it takes the stream live
            const int32_t id = (op >> 2) % 8;
            if (members.count(id))
                break;
            Member member;
            member.participant = std::make_shared<Participant>(rdhelper::ParticipantIdentifier(2, id));
            member.subscriber = std::make_shared<rdasiolib::CSubscriber>(member.participant, stream, factory);
            Check(stream->AddSubscriber(member.subscriber));
            member.subscriber->StartReading();
            members.emplace(id, std::move(member));
            break;
        }
        case 3:
            if (op & 4) {
                stream->ResetCache();
            } else if (!members.empty()) {
                auto leaving = members.begin();
                Check(stream->RemoveSubscriber(leaving->second.participant->GetId()));
                Check(leaving->second.participant->numbers == leaving->second.expected);
                members.erase(leaving);
            }
            break;
        }
        std::lock_guard<std::recursive_mutex> lock(stream->GetLock());
        Check(stream->GetCachedBytes() == store->Bytes(1, kStreamId).size());
    }
    for (auto& [id, member] : members)
        Check(member.participant->numbers == member.expected);
    members.clear();
    Drain();
    Check(completions == 2 * packets);
    return 0;
}
