// One session record on a recording IPC server, with a session table that records desktop starts
// for its OS session, a data sender that keeps what goes to the partner and a session control that
// keeps the end reasons: what the direction members of the record are tested against.
#pragma once

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "network/CTerminalServer.h"
#include "network/ConnectionGuard.h"
#include "network/DataCmdSender.h"
#include "network/DirectionControl.h"
#include "network/IPCHandler.h"
#include "network/NetworkSingletons.h"
#include "network/RDCommandReceiver.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "support/RecordedDesktopStart.h"
#include "support/RecordingInterProcessNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace directiontest {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdnetwork::DirectionControl;
using rdnetwork::IPCHandler;

const ParticipantIdentifier kOwn(424242, 555000111);
const ParticipantIdentifier kPartner(515151, 777);
const ParticipantIdentifier kThird(616161, 888);

class PartnerSender : public rdnetwork::DataCmdSender {
public:
    using DataCmdSender::DataCmdSender;
    void SendBCommand(BCommand& command) override
    {
        std::lock_guard lock(m_Lock);
        sent.push_back(command);
    }
    std::vector<BCommand> Sent() const
    {
        std::lock_guard lock(m_Lock);
        return sent;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<BCommand> sent;
};

class EndRecordingControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

class DirectionFixture : public ::testing::Test {
public:
    DirectionFixture() { Reset(); }
    ~DirectionFixture() override
    {
        Release();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
    }

    // A fresh record in an OS session of its own (the connection guard is the process's), with a
    // fresh IPC server and session table.
    void Reset()
    {
        Release();
        os = ++s_NextOS;
        ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
        terminal = std::make_shared<rdnetwork::CTerminalServer>();
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        terminal->SetSleeperForTesting([](std::chrono::milliseconds) {});
        rdtest::RecordDesktopStarts(*terminal);
        desktopStarts = 0;
        terminal->SetDesktopLauncherForTesting([this](const rdnetwork::CTerminalServer::DesktopLaunch&) {
            ++desktopStarts;
            return rdtest::kRecordedDesktopPid;
        });
        terminal->AddOSSession(os);
        session = registry.CreateSession(0);
        session->RemoteSessionID = 31;
        session->OSSessionID = os;
        session->Direction = IPCHandler::kGuiProcess;
        session->PartnerID = 515151;
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        partnerSender = std::make_unique<PartnerSender>(*session);
        partner = partnerSender.get();
        session->ExchangeCurrentDataCmdSender(partner);
        auto control = std::make_unique<EndRecordingControl>(*session);
        ends = control.get();
        session->SessionControlMember = std::move(control);
    }
    // A session table that cannot start a desktop process in the record's OS session.
    void LoseTheOSSession()
    {
        terminal = std::make_shared<rdnetwork::CTerminalServer>();
        terminal->SetSleeperForTesting([](std::chrono::milliseconds) {});
        rdnetwork::CTerminalServer::SetInstance(terminal);
    }

    DirectionControl& Direction() { return *session->DirectionControlMember; }

    // A partner command of class 4 as the data path hands it on.
    void FromPartner(BCommand command) { session->RDCommandReceiverMember->ProcessBCommand(command); }
    // A local process's command to the partner.
    void ToPartner(BCommand command) { session->RDCommandSenderMember->ProcessBCommand(command); }
    void FromProcess(BCommand command, uint32_t sender = IPCHandler::kGuiProcess)
    {
        session->IPCHandlerMember->HandleSessionControlCommand(command, sender);
    }

    static BCommand Numbered(uint32_t number)
    {
        BCommand command(50, BCommand::ClassSession);
        command.SetParamU32(1, number);
        return command;
    }
    static BCommand ChangeSides(uint32_t value, bool request, bool accepted = false)
    {
        BCommand command(DirectionControl::kTypeChangeSides, BCommand::ClassSession);
        command.SetParamU32(DirectionControl::kParamChangeValue, value);
        command.SetParamBool(DirectionControl::kParamChangeRequest, request);
        if (accepted)
            command.SetParamBool(DirectionControl::kParamChangeAccepted, true);
        return command;
    }
    static BCommand SessionControlCommand(uint8_t type)
    {
        BCommand command(type, BCommand::ClassSessionControl);
        command.SetParamU32(BCommand::ParamSessionId, 1);
        return command;
    }

    // What went to the session's processes, of one class and type.
    std::vector<rdtest::RecordingInterProcessNetwork::Sent> ToProcesses(uint8_t commandClass, uint8_t type) const
    {
        return ipc->SentOf(commandClass, type);
    }
    // The numbers of the numbered partner commands the processes were given, in order.
    std::vector<uint32_t> Delivered() const
    {
        std::vector<uint32_t> numbers;
        for (auto& one : ToProcesses(BCommand::ClassSession, 50))
            numbers.push_back(one.command.GetParamU32(1).value);
        return numbers;
    }

    int32_t os = 0;
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc;
    std::shared_ptr<rdnetwork::CTerminalServer> terminal;
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session;
    std::unique_ptr<PartnerSender> partnerSender;
    PartnerSender* partner = nullptr;
    EndRecordingControl* ends = nullptr;
    std::atomic<int> desktopStarts{0};
    // Another session's registration in the same OS session.
    rdnetwork::ConnectionGuardToken otherToken;

private:
    void Release()
    {
        if (!session)
            return;
        session->LocalConnectionGuardMember->Release();
        rdnetwork::CConnectionGuard::GetInstance()->Release(uint32_t(os), otherToken);
        session->ExchangeCurrentDataCmdSender(nullptr);
    }
    static inline int32_t s_NextOS = 7100;
};

} // namespace directiontest
