// The partner's remaining commands of a controlling session (probe and mouse interval, telephone
// conference, capability, reboot notice, whiteboard, transceiver start, auto-lock) with arbitrary
// parameters, alone or in combined commands, with and without the side-panel widgets: nothing
// crashes, the mouse interval the thread uses stays in its range, and a reboot notice never has
// the session wait for a partner other than its own.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "gui/client/CRestoreSession.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/RDWidgetAudioConference.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/SettleMediaPools.h"

#include <cstdlib>
#include <set>

namespace clientpartnercommandsfuzz {

constexpr uint32_t kSession = 7521;
constexpr uint32_t kOwnPartner = 614000;
constexpr uint32_t kModes[] = {1, 5, 6, 7, 9, 10};
constexpr uint8_t kTypes[] = {21, 48, 55, 58, 60, 61, 80, 75};
constexpr uint8_t kParams[] = {0, 1, 2, 3, 5, 8, 9, 11, 246, 248};

class Conference : public rdgui::RDWidgetAudioConference {
public:
    uint32_t GetType() const override { return rdgui::CClient::kWidgetAudioConference; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    void ReportSessionNumberError() override {}
    void ReportPhoneTableError() override {}
    void SetSessionNumber(const std::wstring&) override {}
    void SetPhoneTable(const std::vector<rdhelper::CountryPhoneData>&) override {}
    void SetConferenceText(const std::wstring&) override {}
    void SetCallState(int32_t state) override
    {
        if (state < 0 || state > kCallStateUnknown)
            std::abort();
    }
};

class Whiteboard : public rdgui::IRDWidget {
public:
    uint32_t GetType() const override { return rdgui::CClient::kWidgetWhiteboard; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    void ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>& command) override
    {
        if (!command)
            std::abort();
    }
};

class Widgets : public rdgui::CWidgetManager {
public:
    WidgetPtr FindWidget(uint32_t type, const SessionPtr&) override
    {
        return type == rdgui::CClient::kWidgetAudioConference ? conference : nullptr;
    }
    WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr&, uint8_t, uint8_t, uint8_t, uint8_t) override
    {
        if (type == rdgui::CClient::kWidgetAudioConference && make && !conference)
            conference = std::make_shared<Conference>();
        return FindWidget(type, nullptr);
    }
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr&, uint32_t) override { return {whiteboard}; }
    void ActivateWidget(const WidgetPtr&, uint32_t) override {}

    std::shared_ptr<Conference> conference;
    std::shared_ptr<Whiteboard> whiteboard = std::make_shared<Whiteboard>();
    bool make = false;
};

std::shared_ptr<rdhelper::BCommand> ReadCommand(rdfuzz::FuzzInput& input, std::set<uint32_t>& named, int depth)
{
    const uint8_t type = kTypes[input.Byte() % std::size(kTypes)];
    auto command = std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassSession);
    if (type == rdgui::CClient::kTypeCombined && depth < 3) {
        const int parts = input.Byte() % 4;
        std::vector<std::shared_ptr<rdhelper::BCommand>> list;
        for (int i = 0; i < parts; ++i)
            list.push_back(ReadCommand(input, named, depth + 1));
        command->AddParamVector(rdgui::CClient::kParamCombinedParts, list,
                                [](const std::shared_ptr<rdhelper::BCommand>& part) {
                                    rdhelper::ByteArrayTuple bytes(part->GetSerializedSize(),
                                                                   std::make_shared<uint8_t[]>(part->GetSerializedSize()));
                                    part->SerializeInto(bytes.data.get());
                                    return bytes;
                                });
        return command;
    }
    const int params = input.Byte() % 6;
    for (int i = 0; i < params; ++i) {
        const uint8_t id = kParams[input.Byte() % std::size(kParams)];
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 40, got);
        command->SetParam(id, bytes, int32_t(got));
    }
    if (type == rdgui::CClient::kTypeRestoreSession)
        if (const auto partner = command->GetParamU32(rdgui::CClient::kParamRestorePartner); partner.length != 0)
            named.insert(partner.value);
    return command;
}

} // namespace clientpartnercommandsfuzz

using namespace clientpartnercommandsfuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::SetModuleType(1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->PartnerID = kOwnPartner;
    params->SetConnectionMode(kModes[input.Byte() % std::size(kModes)]);
    const uint8_t widgetChoice = input.Byte();
    const auto widgets = std::make_shared<Widgets>();
    widgets->make = widgetChoice & 1;
    if (widgetChoice & 2)
        widgets->conference = std::make_shared<Conference>();
    if (widgetChoice & 4)
        rdgui::CWidgetManager::SetInstance(widgets);
    const auto client = rdgui::CClient::Create(params);
    client->Init();
    client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);
    std::set<uint32_t> named;
    for (int i = 0; i < 8 && input.Has(1); ++i) {
        if (!client->Received_RDCommand(ReadCommand(input, named, 0)))
            std::abort();
        const int32_t interval = client->GetEffectiveMouseMoveInterval();
        if (interval < 0 || interval > rdgui::CClient::kMaxMouseMoveIntervalMs)
            std::abort();
    }
    for (const uint32_t partner : named)
        if (partner != kOwnPartner && rdgui::CRestoreSession::GetInstance().FindRecord(partner))
            std::abort();
    client->Stop(false);
    rdgui::CWidgetManager::SetInstance({});
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    rdtest::SettleMediaPools();
    return 0;
}
