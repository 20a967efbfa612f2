// Transceiver instances over session streams on the sides of the pseudo-socket pair, with the
// file streams announced as the service announces them. Each side routes the data-transceiver
// commands it receives to its instances by their ID (parameter 1) and records every event an
// instance reports; a test answers the conflict questions through a function of its own.
#pragma once

#include "core/BCommand.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceSendFile.h"
#include "data/FileInfoList.h"
#include "data/LegacyFileEventObject.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/PseudoSocketPair.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rdstreamstest {

namespace fs = std::filesystem;
using rddatatransceiver::DataTransceiverInstanceRDStreams;
using rddatatransceiver::DataTransceiverInstanceSendFile;
using rddatatransceiver::LegacyFileEventObject;
using rddatatransceiver::LegacyFileInfo;
using rddatatransceiver::LegacyFileInfoGroup;
using rdhelper::BCommand;
using rdtest::Eventually;
using rdtest::PseudoSocketPair;
using Side = PseudoSocketPair::Side;

// Endpoints on both sides take this ID by default, so a command sent from A names the instance on
// B. A second instance on one side needs another ID, such as this plus 1.
constexpr uint32_t kTransceiverId = 0x5A17;

// One instance with what it reported.
class Endpoint {
public:
    using Answer = std::function<uint32_t(const LegacyFileEventObject&)>;

    Endpoint(PseudoSocketPair& pair, Side side, uint32_t id = kTransceiverId,
             uint64_t maxFileSize = DataTransceiverInstanceRDStreams::kSendFileMaxSize)
        : m_state(std::make_shared<State>())
    {
        // The callback captures the shared state rather than the Endpoint, so an event reported
        // after the Endpoint is gone still has a live place to go.
        instance = std::make_shared<DataTransceiverInstanceSendFile>(
            id, pair[side].socket,
            [state = m_state](const LegacyFileEventObject& event) {
                // Answered outside the lock: an answer may act as the partner, whose commands report too.
                Answer answer;
                {
                    // The event is stored before the answer function runs, so a function that
                    // looks at the recorded events already finds the one it is asked about.
                    std::lock_guard lock(state->lock);
                    state->events.push_back(event);
                    answer = state->answer;
                }
                return answer ? answer(event) : 0u;
            },
            DataTransceiverInstanceRDStreams::kKindSendFile, 2, pair[side].params, maxFileSize);
        // Only possible once make_shared has returned: the instance cannot get a weak pointer to
        // itself from inside its own constructor.
        instance->SetWeakSelf(instance);
    }

    // Applies to events reported from now on; one that has already copied the previous function
    // still calls that. Whatever the function captures by reference must live as long as it can be
    // called.
    void SetAnswer(Answer answer)
    {
        std::lock_guard lock(m_state->lock);
        m_state->answer = std::move(answer);
    }
    std::vector<LegacyFileEventObject> Events() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->events;
    }
    std::vector<LegacyFileEventObject> EventsOf(uint32_t type) const
    {
        std::vector<LegacyFileEventObject> found;
        // Events() returns a copy, which lives until the loop ends, so the instance may go on
        // recording from another thread meanwhile.
        for (const auto& event : Events())
            if (event.GetType() == type)
                found.push_back(event);
        return found;
    }
    // The types in order, for one transfer ID (0: every event).
    std::vector<uint32_t> Types(uint32_t transferId = 0) const
    {
        std::vector<uint32_t> types;
        for (const auto& event : Events())
            if (transferId == 0 || event.GetTransferID() == transferId)
                types.push_back(event.GetType());
        return types;
    }
    // Counts from the last ClearEvents, not from this call: to wait for a second event of a type
    // while the first is still recorded, pass 2.
    bool WaitFor(uint32_t type, size_t count = 1) const
    {
        return Eventually([&] { return EventsOf(type).size() >= count; });
    }
    // The answer function stays in place; only the record is emptied.
    void ClearEvents()
    {
        std::lock_guard lock(m_state->lock);
        m_state->events.clear();
    }

    std::shared_ptr<DataTransceiverInstanceSendFile> instance;

private:
    struct State {
        std::mutex lock;
        std::vector<LegacyFileEventObject> events;
        Answer answer;
    };
    std::shared_ptr<State> m_state;
};

// Hands every data-transceiver command a side receives to the instance it names.
class Router {
public:
    Router(PseudoSocketPair& pair, Side side) : m_state(std::make_shared<State>())
    {
        // The handler holds the state by raw pointer, so it must not run once the state is gone.
        // That is why m_state is handed over as well and the destructor disconnects.
        m_connection = pair[side].socket->ConnectReceiveHandler(
            [state = m_state.get()](const std::shared_ptr<BCommand>& command) {
                // Returning false leaves a command of another class unclaimed and unrecorded.
                // Session commands return true even when no instance takes them.
                if (command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
                    return false;
                const auto id = rddatatransceiver::ReadU32(*command, 1);
                std::shared_ptr<DataTransceiverInstanceRDStreams> target;
                {
                    // Only the lookup runs under the lock. The instance is called after its
                    // release, because handling a command can send and report in turn; the locked
                    // shared_ptr keeps the instance alive during that call.
                    std::lock_guard lock(state->lock);
                    // Recorded before the lookup, so Received() also holds commands with no ID, an
                    // unknown ID or a type that is not dispatched below.
                    state->received.push_back(*command);
                    if (id)
                        if (const auto found = state->instances.find(*id); found != state->instances.end())
                            target = found->second.lock();
                }
                if (!target)
                    return true;
                switch (command->GetType()) {
                case rdhelper::RDCmdDataTransceiverInit::kType:
                    target->OnInitSignalReceived();
                    break;
                case rdhelper::RDCmdDataTransceiverInfos::kType:
                    target->ProcessInfosCommand(*command);
                    break;
                case rdhelper::RDCmdDataTransceiverChunks::kType:
                    target->ReceivedChunksCommand(*command);
                    break;
                default:
                    break;
                }
                return true;
            },
            m_state);
    }
    // A plain signals2 connection does not disconnect when it is destroyed, so this has to be
    // explicit.
    ~Router() { m_connection.disconnect(); }

    // Keeps a weak pointer, so routing never prolongs an instance's life. A second endpoint with
    // the same ID replaces the first.
    void Add(const Endpoint& endpoint)
    {
        std::lock_guard lock(m_state->lock);
        m_state->instances[endpoint.instance->GetDataTransceiverID()] = endpoint.instance;
    }
    std::vector<BCommand> Received() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->received;
    }

private:
    struct State {
        std::mutex lock;
        std::map<uint32_t, std::weak_ptr<DataTransceiverInstanceRDStreams>> instances;
        std::vector<BCommand> received;
    };
    std::shared_ptr<State> m_state;
    boost::signals2::connection m_connection;
};

// Repeatable bytes: the same size and seed give the same string, so a test can rebuild the
// expected content instead of keeping it.
inline std::string Pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t value = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        value = value * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods. With seed 0 the value starts at 1, becomes 1103527590, and its top byte is 65,
        // the letter A.
        byte = char(value >> 24);
    }
    return bytes;
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the content is flushed before a
    // test goes on. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string; where the difference matters, check fs::exists as well.
inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compared without printing megabytes of bytes on a mismatch.
inline ::testing::AssertionResult HoldsBytes(const fs::path& path, const std::string& expected)
{
    const std::string actual = ReadFile(path);
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // If one content is a prefix of the other, this ends at the shorter length: "abc" against
    // "abcdef" gives 3.
    size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        ++first;
    return ::testing::AssertionFailure() << path << " holds " << actual.size() << " bytes, " << expected.size()
                                         << " expected; first difference at " << first;
}

// Every path below a folder, relative to it, with the size of each file.
inline std::map<std::string, uintmax_t> Listing(const fs::path& root)
{
    std::map<std::string, uintmax_t> listing;
    std::error_code ec;
    // Folders, symlinks and other non-regular entries get uintmax_t(-1) as their size. Symlinks
    // need their own check because is_regular_file follows them. A root that cannot be opened
    // gives an empty listing.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        listing[fs::relative(it->path(), root).string()] =
            it->is_regular_file() && !it->is_symlink() ? it->file_size() : uintmax_t(-1);
    return listing;
}

inline std::vector<BCommand> MeetingCommandsOfType(const PseudoSocketPair& pair, Side side, uint8_t type)
{
    std::vector<BCommand> found;
    for (const BCommand& command : pair.MeetingCommands(side))
        if (command.GetType() == type)
            found.push_back(command);
    return found;
}

// The streams a side subscribed to (1) or left (0), in order.
inline std::vector<std::pair<uint32_t, int>> Subscriptions(const PseudoSocketPair& pair, Side side)
{
    // A history, not the current state: subscribing to stream 61 and leaving it gives {61, 1},
    // {61, 0}, and cancelling 64 receptions leaves 128 entries.
    std::vector<std::pair<uint32_t, int>> found;
    for (const BCommand& command : MeetingCommandsOfType(pair, side, 3))
        found.emplace_back(command.GetParamU32(3).value, command.GetParamU8(100).value);
    return found;
}

inline LegacyFileInfo Entry(uint32_t id, const std::string& name, uint64_t size, bool folder = false)
{
    return LegacyFileInfo(id, name, std::string(), size, folder ? LegacyFileInfo::kDirectoryAttribute : 0, {}, {});
}

inline rdhelper::ByteArrayTuple Block(const LegacyFileInfoGroup& group)
{
    const std::vector<uint8_t> bytes = rddatatransceiver::BuildFileInfoList(group, true);
    auto block = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(block.data.get(), bytes.data(), bytes.size());
    return block;
}

inline LegacyFileInfoGroup Group(std::initializer_list<LegacyFileInfo> entries, const std::wstring& owner = L"Alice")
{
    LegacyFileInfoGroup group;
    for (const auto& entry : entries)
        group.Add(entry);
    group.SetText(owner);
    return group;
}

// A sender and a receiver instance (A and B) in scratch folders, both routed.
class StreamsPairFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        pair.PublishFileStreams();
        routerA.Add(sender);
        routerB.Add(receiver);
        // An empty scratch path would turn the paths built from it into ones relative to the
        // working directory. A fatal failure here keeps the test body from running.
        ASSERT_FALSE(source.Path().empty());
        ASSERT_FALSE(target.Path().empty());
    }
    void TearDown() override
    {
        // Commands still under way are handled while the instances exist. The second wait covers
        // what dropping them sets off, and the thread check keeps a transmitter from running on
        // into the next test.
        EXPECT_TRUE(pair.WaitUntilIdle());
        sender.instance.reset();
        receiver.instance.reset();
        EXPECT_TRUE(pair.WaitUntilIdle());
        EXPECT_TRUE(Eventually([] { return rddatatransceiver::Transmitter::LiveThreads() == 0; }));
    }

    // Shares the files (paths below the source folder), announces them with the sender's Init
    // and waits until the receiver knows them; their IDs in the order given.
    std::vector<uint32_t> Share(const std::vector<std::string>& names)
    {
        // EXPECT rather than ASSERT throughout, since ASSERT can only return from a void function.
        for (const auto& name : names)
            EXPECT_TRUE(sender.instance->AddFile((source.Path() / name).wstring(), true));
        EXPECT_TRUE(sender.instance->RegisterFileStreams(true));
        // The count is the instance's total, so this suits a sender that has shared nothing
        // before. The files must be listed locally before Init is sent, as that announces them.
        EXPECT_TRUE(Eventually([&] { return sender.instance->GetLocalFileInfos().Size() == names.size(); }));
        EXPECT_TRUE(sender.instance->SendInitSignal(false));
        EXPECT_TRUE(Eventually([&] { return receiver.instance->GetRemoteFileInfos().Size() == names.size(); }));
        std::vector<uint32_t> ids;
        const LegacyFileInfoGroup local = sender.instance->GetLocalFileInfos();
        for (const auto& name : names)
            for (const auto& entry : local.Records())
                if (entry.GetNarrowName() == name)
                    ids.push_back(entry.GetID());
        return ids;
    }

    // A command as the sending side's network stack would hand it over, sent from A.
    bool SendFromA(BCommand command, uint32_t sendClass = 136)
    {
        return pair[PseudoSocketPair::A].socket->Send(command, sendClass, 1, {}, 0);
    }

    // Declared first because the endpoints and routers are built from it. Destruction runs in
    // reverse: routers, endpoints, folders, then the pair.
    PseudoSocketPair pair;
    rdtest::ScratchFolder source;
    rdtest::ScratchFolder target;
    Endpoint sender{pair, PseudoSocketPair::A};
    Endpoint receiver{pair, PseudoSocketPair::B};
    Router routerA{pair, PseudoSocketPair::A};
    Router routerB{pair, PseudoSocketPair::B};
};

} // namespace rdstreamstest
