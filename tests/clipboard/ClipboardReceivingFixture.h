// What the receiving side's tests share: participant options on one end of a pseudo-socket pair
// and a private stream ID, a status handler that records how transfers ended, and the
// chunk commands the partner (the pair's other end) received.
#pragma once

#include "clipboard/ClipboardTransferStatusHandler.h"
#include "core/BCommand.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CPseudoSocket.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace rdtest {

class RecordingClipboardStatusHandler : public rddatatransceiver::ClipboardTransferStatusHandler {
public:
    RecordingClipboardStatusHandler() : ClipboardTransferStatusHandler(nullptr) {}

    bool EndTransfer(uint32_t transferID, uint32_t code) override
    {
        {
            std::lock_guard lock(m_lock);
            m_ends.push_back(code);
        }
        return ClipboardTransferStatusHandler::EndTransfer(transferID, code);
    }
    bool AddFile(uint32_t transferID, uint32_t fileID, uint32_t sizeLow, uint32_t sizeHigh,
                 const std::wstring& fileName) override
    {
        {
            std::lock_guard lock(m_lock);
            m_files.push_back(fileName);
        }
        return ClipboardTransferStatusHandler::AddFile(transferID, fileID, sizeLow, sizeHigh, fileName);
    }
    std::vector<uint32_t> Ends() const
    {
        std::lock_guard lock(m_lock);
        return m_ends;
    }
    std::vector<std::wstring> Files() const
    {
        std::lock_guard lock(m_lock);
        return m_files;
    }

private:
    mutable std::mutex m_lock;
    std::vector<uint32_t> m_ends;
    std::vector<std::wstring> m_files;
};

class ClipboardReceivingFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kStream = 0x2A;

    ClipboardReceivingFixture()
    {
        session->SetSocket(pair[PseudoSocketPair::A].socket);
        options->SetParticipantId(pair[PseudoSocketPair::B].participant);
        options->SetValue(kStream);
        options->SetStatusHandler(handler);
    }

    // The chunk commands this side sent the partner since the last call. The pair has no stream
    // registered for the options' stream ID, so it keeps them instead of delivering them.
    std::vector<std::shared_ptr<rdhelper::BCommand>> PartnerReceived()
    {
        EXPECT_TRUE(pair.WaitUntilIdle());
        const std::vector<rdhelper::BCommand> all = pair.Unroutable(PseudoSocketPair::A);
        std::vector<std::shared_ptr<rdhelper::BCommand>> commands;
        for (size_t i = m_seen; i < all.size(); ++i)
            commands.push_back(std::make_shared<rdhelper::BCommand>(all[i]));
        m_seen = all.size();
        return commands;
    }
    // Parameter 7 of each end-of-session command the partner received.
    std::vector<uint8_t> PartnerEnds()
    {
        std::vector<uint8_t> ends;
        for (const auto& command : PartnerReceived())
            if (command->HasParam(7))
                ends.push_back(command->GetParamU8(7).value);
        return ends;
    }

    PseudoSocketPair pair;
    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session =
        std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(1);
    std::shared_ptr<RecordingClipboardStatusHandler> handler = std::make_shared<RecordingClipboardStatusHandler>();
    std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard> options =
        std::make_shared<rddatatransceiver::ParticipantOptionsClipboard>(session);

private:
    size_t m_seen = 0;
};

} // namespace rdtest
