// Pieces for tests of a meeting's stream routing: a meeting control with a command factory the test
// gives, participant routers that record the routed commands they are handed in place of queueing
// them, data-stream packets with their header, and completion handlers that record their codes.
#pragma once

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "support/TestMeetingControl.h"
#include "transport/PriorizedCommmand.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

// Counts the prioritised commands it makes.
class CountingCommandFactory : public rdasiolib::CPriorizedCommandFactory {
public:
    std::shared_ptr<rdasiolib::PriorizedCommmand> Create(const rdhelper::CCommand& command, int32_t priority,
                                                         uint32_t commandNumber, uint8_t streamFlag, uint32_t streamId,
                                                         const Handler& first, const Handler& second) override
    {
        ++made;
        return CPriorizedCommandFactory::Create(command, priority, commandNumber, streamFlag, streamId, first, second);
    }
    std::atomic<uint32_t> made{0};
};

inline std::shared_ptr<TestMeetingControl> MakeStreamTestMeetingControl(
    std::shared_ptr<rdasiolib::CPriorizedCommandFactory> factory,
    std::shared_ptr<rdasiolib::IStreamWriterFactory> writers = nullptr,
    std::shared_ptr<rdasiolib::IStreamReaderFactory> readers = nullptr)
{
    return TestMeetingControl::Make(std::move(writers), std::move(readers), 1,
                                    std::make_shared<rdasiolib::ParticipantRouterFactory>(), std::move(factory));
}

// Keeps what it is handed, in order.
class RecordingParticipantRouter : public rdasiolib::CParticipantRouter {
public:
    explicit RecordingParticipantRouter(const rdhelper::ParticipantIdentifier& id,
                                        std::shared_ptr<std::vector<std::pair<rdhelper::ParticipantIdentifier,
                                                                              CommandPtr>>> log = nullptr)
        : CParticipantRouter(id), m_Log(std::move(log))
    {
    }

    void SendPriorizedCommand(const CommandPtr& command) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Commands.push_back(command);
        if (m_Log)
            m_Log->emplace_back(GetId(), command);
    }

    std::vector<CommandPtr> Commands() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Commands;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Commands.clear();
    }

private:
    mutable std::mutex m_Lock;
    std::vector<CommandPtr> m_Commands;
    const std::shared_ptr<std::vector<std::pair<rdhelper::ParticipantIdentifier, CommandPtr>>> m_Log;
};

// A data-stream packet: the version-1 header (length 12, flags, packet number, stream ID) and
// `dataBytes` bytes behind it that repeat the packet number's low byte.
inline rdhelper::CCommand MakeDataStreamPacket(uint32_t streamId, uint32_t number, uint32_t dataBytes,
                                               uint8_t flags = 0)
{
    std::vector<uint8_t> payload(12 + dataBytes, static_cast<uint8_t>(number));
    rdhelper::WriteLittleEndian<uint16_t>(payload.data(), 12);
    payload[2] = flags;
    payload[3] = 0;
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 4, number);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 8, streamId);
    return rdhelper::CCommand(rdasiolib::CMeetingControl::kDataStreamCommand, payload.data(),
                              static_cast<uint32_t>(payload.size()));
}

inline uint32_t PacketNumber(const rdhelper::CCommand& packet)
{
    return rdhelper::ReadLittleEndian<uint32_t>(packet.GetData() + 4);
}

// Completion handlers that record each code they are called with.
class CompletionLog {
public:
    rdasiolib::DataStreamRouter::Handler Handler()
    {
        return [this](const boost::system::error_code& error) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Codes.push_back(error);
        };
    }
    std::vector<boost::system::error_code> Codes() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Codes;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<boost::system::error_code> m_Codes;
};

} // namespace rdtest
