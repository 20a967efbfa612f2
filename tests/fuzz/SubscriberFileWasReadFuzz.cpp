// Cuts arbitrary bytes, read as a stream's cache, into parts at places the input chooses and feeds
// them to a replaying subscriber. Whatever the bytes, the replayed byte count equals the size of
// the whole records handed to the participant, each record comes out unchanged and in order, and
// the replay ends at the first bad mark.
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "network/Subscriber.h"
#include "transport/IStreamReader.h"

#include <boost/asio/streambuf.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class Control : public rdasiolib::CMeetingControl {
public:
    using CMeetingControl::CMeetingControl;
    std::wstring GetConnectionDescription(const SenderPtr&) override { return L""; }
};

class Participant : public rdasiolib::CParticipantRouter {
public:
    using CParticipantRouter::CParticipantRouter;
    void SendPriorizedCommand(const CommandPtr& command) override { commands.push_back(command); }
    std::vector<CommandPtr> commands;
};

class NoReader : public rdasiolib::IStreamReader {
public:
    void ReadNext() override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

// The first byte gives the part size (1 to 64), then every part's first byte lengthens it by up
// to 255 more bytes, so parts of any size fall anywhere in the records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t basePart = (data[0] & 63) + 1;
    const uint8_t* cache = data + 1;
    const size_t cacheSize = size - 1;

    auto factory = std::make_shared<rdasiolib::CPriorizedCommandFactory>();
    auto control = std::make_shared<Control>(0, 1, nullptr, nullptr, nullptr, factory, 1);
    auto participant = std::make_shared<Participant>(rdhelper::ParticipantIdentifier(1, 1));
    auto owner = std::make_shared<Participant>(rdhelper::ParticipantIdentifier(2, 2));
    auto stream = std::make_shared<rdasiolib::DataStreamRouter>(control, owner);
    stream->m_Properties.streamId = 5;
    stream->m_Properties.isCached = true;
    stream->SetCachedBytes(0xFFFFFFFF);
    auto subscriber = std::make_shared<rdasiolib::CSubscriber>(participant, stream, factory);
    stream->AddSubscriber(subscriber);
    subscriber->SetReader(std::make_shared<NoReader>());

    boost::asio::streambuf buffer;
    size_t offset = 0;
    while (offset < cacheSize && !subscriber->IsCaughtUp()) {
        const size_t part = std::min(cacheSize - offset, basePart + cache[offset]);
        auto space = buffer.prepare(part);
        std::memcpy(space.data(), cache + offset, part);
        buffer.commit(part);
        offset += part;
        subscriber->FileWasRead(buffer);
    }

    // The records handed on are the cache's leading whole records, in order.
    size_t at = 0;
    uint64_t replayed = 0;
    for (const auto& command : participant->commands) {
        if (at + 5 > cacheSize || cache[at] != 0x17 || cache[at + 1] != 0x24)
            std::abort();
        const uint16_t length = rdhelper::ReadLittleEndian<uint16_t>(cache + at + 3);
        if (command->m_Command.GetType() != cache[at + 2] || command->m_Command.GetLength() != length ||
            at + 5 + length > cacheSize ||
            (length != 0 && std::memcmp(command->m_Command.GetData(), cache + at + 5, length) != 0))
            std::abort();
        at += 5 + length;
        replayed += 5 + length;
    }
    if (replayed != subscriber->GetReplayedBytes())
        std::abort();
    // Nothing whole was left behind unless the replay ended.
    if (!subscriber->IsCaughtUp() && cacheSize - at >= 5) {
        const uint16_t length = rdhelper::ReadLittleEndian<uint16_t>(cache + at + 3);
        if (at + 5 + length <= cacheSize && offset == cacheSize)
            std::abort();
    }
    return 0;
}
