// The file transfer window client under test: a session with connection parameters and a socket,
// a manager whose classic file transfer hands out a recording engine, the fake window and its
// factory, the user settings and a main-thread loop that the test thread drains.
#pragma once

#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverManagerGUI.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/files/CFileTransferWindowClient.h"
#include "ui/files/FileTransferWindowFakes.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace rdtest {

constexpr uint32_t kPartnerId = 123;
inline const rdhelper::ParticipantIdentifier kPartner{0x51000001, 7};

class FileTransferWindowClientFixture : public ::testing::Test {
protected:
    FileTransferWindowClientFixture()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IFileTransferWindowFactory::Set(factory);
        rdshared::UserSettingsInstance.Set(settings);
        params->PartnerID = kPartnerId;
        params->SessionID = 77;
        socket->Register(0x7e570077);
        session->SetSocket(socket);
        feature = std::make_shared<rddatatransceiver::DataTransceiverClassicalFileTransfer>(
            manager, nullptr, [this](const auto&) { return std::make_shared<rdtest::FakeClientInstance>(handler); });
        manager->SetClassicalFileTransfer(feature);
        closedEvents = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_FILE_TRANSFER_WINDOW_CLOSED,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                closedSessions.push_back(properties ? properties->GetUInt(rdshared::EventParam::SessionID) : 0);
            });
    }
    ~FileTransferWindowClientFixture() override
    {
        client.reset();
        closedEvents.disconnect();
        socket->Close(false);
        rdshared::UserSettingsInstance.Reset();
        rdgui::IFileTransferWindowFactory::Set(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    std::shared_ptr<rdgui::CFileTransferWindowClient> Shown()
    {
        client = std::make_shared<rdgui::CFileTransferWindowClient>(session);
        EXPECT_TRUE(client->InitiateSession(kPartner, manager));
        client->ShowWindow();
        loop->RunPending();
        return client;
    }
    void StoreStartFolders(const std::vector<std::wstring>& entries)
    {
        settings->SetValue(rdshared::UserSettingsKeys::FT_Start_Directories, entries, false, rdhelper::ChangedByLogic);
    }
    std::vector<std::wstring> StoredStartFolders()
    {
        const auto value = settings->GetValue(rdshared::UserSettingsKeys::FT_Start_Directories);
        const auto* list = std::get_if<std::vector<std::wstring>>(&value);
        return list ? *list : std::vector<std::wstring>{};
    }
    // Runs the question on a thread of its own, as the engine does, while this thread runs the
    // main-thread work.
    template <class Question>
    uint32_t OnEngineThread(Question question)
    {
        auto answer = std::async(std::launch::async, question);
        EXPECT_TRUE(rdtest::Eventually([&] {
            loop->RunPending();
            return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        }));
        return answer.get();
    }
    // Runs main-thread work until a local listing of the folder has ended.
    void WaitForLocalEnd(const std::string& folder = "")
    {
        ASSERT_TRUE(rdtest::Eventually([&] {
            loop->RunPending();
            const auto events = window->Get(window->events);
            return std::find(events.begin(), events.end(), "end " + folder) != events.end();
        }));
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    const std::shared_ptr<rdtest::FakeFileTransferWindowFactory> factory =
        std::make_shared<rdtest::FakeFileTransferWindowFactory>();
    const std::shared_ptr<rdtest::FakeFileTransferWindow> window = factory->window;
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    const std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::Create();
    const std::shared_ptr<rdshared::CConnectionHandler> session = std::make_shared<rdshared::CConnectionHandler>(params);
    const std::shared_ptr<rdgui::DataTransceiverManagerGUI> manager = std::make_shared<rdgui::DataTransceiverManagerGUI>();
    const std::shared_ptr<rdtest::RecordingOperationHandler> handler =
        std::make_shared<rdtest::RecordingOperationHandler>();
    std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer> feature;
    std::shared_ptr<rdgui::CFileTransferWindowClient> client;
    boost::signals2::connection closedEvents;
    std::vector<uint32_t> closedSessions;
    rdtest::ScratchFolder scratch;
};

} // namespace rdtest
