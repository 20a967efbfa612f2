// The partner's audio-conference commands (types 48 and 50) as arbitrary parameters, on a session
// of either side in any connection mode and from a sender with or without the organizer role.
// Nothing may crash, and a command the exchange refuses leaves the conference configuration as
// it was.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "gui/widgets/AudioConferenceExchange.h"
#include "gui/widgets/ConferenceCommands.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "ui/kit/CMainThreadCall.h"
#include "../support/IncomingGuiSession.h"
#include "../support/ParticipantList.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>

namespace partnerconferencefuzz {

using rdhelper::BCommand;
namespace conf = rdgui::conference;

// The pick below takes its index modulo 3, so the modulus must change along with the number of
// entries here.
constexpr uint32_t kModes[] = {1, 2, 9};
const rdhelper::ParticipantIdentifier kOwn{4321, 7};

// Reports whatever side the input chose, so one session class can stand in for either end of the
// connection.
class Session : public rdtest::IncomingGuiSession {
public:
    Session(std::shared_ptr<rdshared::CConnectParam> param, int side) : IncomingGuiSession(std::move(param)), side(side)
    {
    }
    int GetSessionSide() override { return side; }
    int side;
};

// Supplies the exchange with a single session and ignores its display notifications. The session
// must be set before use: while it is null, the session list still has one entry, a null one, and
// the side reads as 0.
class Host : public rdgui::AudioConferenceExchange::IHost {
public:
    std::vector<rdgui::AudioConferenceExchange::SessionPtr> GetConferenceSessions() const override { return {session}; }
    int GetConferenceSide() const override { return session ? session->GetSessionSide() : 0; }
    void SessionNumberNotAvailable() override {}
    void CountryListNotAvailable() override {}
    void ActivateConferenceWidget(uint32_t) override {}
    void DisplayCountryNames(const rdgui::AudioConferenceExchange::CountryList&) override {}
    void SynchronizeAudioDevices() override {}
    void DisplaySessionNumber() override {}
    // Agreeing at once keeps a mode change from being turned down here, so a command that asks for
    // one can go all the way to the model.
    bool ConfirmConferenceModeChange() override { return true; }
    std::shared_ptr<Session> session;
};

// The parameters a partner command may carry, each present or not, with fuzzed contents.
const uint8_t kParams[] = {conf::kParamSessionNumber, conf::kParamAskSessionNumber, conf::kParamCountryTable,
                           conf::kParamAskCountryTable, conf::kParamFailure,          conf::kParamCustomText,
                           conf::kParamPhoneMode,       conf::kParamMainMode,         BCommand::ParamParticipant};

} // namespace partnerconferencefuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace partnerconferencefuzz;
    rdfuzz::FuzzInput in(data, size);
    const uint8_t setup = in.Byte();
    const int side = (setup & 1) ? 2 : 1;
    // The shift keeps the organizer and type bits in the index, so the fields overlap. A setup
    // byte of 8 gives side 1, index 4 % 3 = 1 and so mode 2, an organizer partner and the
    // telephone type. The remaining bits still let every combination occur.
    const uint32_t mode = kModes[(setup >> 1) % 3];
    const bool organizerPartner = (setup & 8) != 0;
    const uint8_t type = (setup & 16) ? conf::kTypeAudioState : conf::kTypeTelephoneConference;

    auto param = std::make_shared<rdshared::CConnectParam>();
    param->SessionID = 7;
    param->SetConnectionMode(mode);
    auto manager = std::make_shared<rdshared::CParticipantManager>();
    param->ParticipantManager = manager;
    manager->SetConnectParams(param);
    manager->SetMyParticipantIdentifier(kOwn);
    manager->MarkFullSynchronisationStarted();
    manager->AddParticipant(*rdtest::meeting::Participant(kOwn, 0, L"Own"));
    manager->AddParticipant(*rdtest::meeting::Participant(rdhelper::ParticipantIdentifier(kOwn.GetLow(), 20),
                                                          organizerPartner ? rdhelper::CParticipant::RoleOrganizer : 0,
                                                          L"Other"));
    manager->SynchronizationComplete();

    auto host = std::make_shared<Host>();
    host->session = std::make_shared<Session>(param, side);
    auto model = rdgui::RDWidgetAudioConferenceModel::Create();
    model->SetSession(host->session);
    auto exchange = rdgui::AudioConferenceExchange::Create(model, host);

    BCommand command(type, BCommand::ClassSession);
    // Each id takes one byte whose low bit says whether it is present, then, if so, a length byte
    // and the contents. Input bytes 1, 2, 65, 66 thus give the first id the two bytes 65 and 66.
    // The size passed on is that of the bytes actually obtained.
    for (const uint8_t id : kParams)
        if (in.Byte() & 1) {
            const auto bytes = in.Bytes(in.Byte());
            command.SetParam(id, bytes.data(), int32_t(bytes.size()));
        }

    const auto read = conf::ReadPartnerConferenceCommand(command);
    // Records may only come with a table that was read successfully; any other status must leave
    // the list empty.
    if (read.table.status != conf::TableStatus::Read && !read.table.records.empty())
        std::abort();
    // This type is checked at the reader only and never reaches the exchange. A flag must be
    // returned exactly when its parameter is one byte long: lengths 0 and 2 must both give no
    // value.
    if (type == conf::kTypeAudioState) {
        const auto flag = conf::ReadAudioStateFlag(command);
        if (flag.has_value() != (command.GetParamU8(conf::kParamAudioStateFlag).length == 1))
            std::abort();
        return 0;
    }

    // These copies must be taken before the exchange sees the command, since they are the
    // reference for the unchanged state.
    const int32_t modeBefore = model->GetExtendedMode();
    const std::wstring textBefore = model->GetCustomText();
    const std::wstring numberBefore = model->GetSessionNumber();
    const bool refusedBySender = !rdgui::AudioConferenceExchange::IsFromOrganizer(command, *host->session);
    const bool accepted = exchange->ReceivedPartnerConferenceCommand(command, host->session);
    // Only these four fields count as configuring; a command that merely asks for something or
    // reports a failure may be accepted from a partner without the organizer role.
    const bool configures = read.phoneMode || read.mainMode || read.customText || read.sessionNumber;
    if (mode == rdshared::CConnectParam::ModeMeeting && accepted)
        std::abort();
    // Two cases meet here. A command that was not accepted must leave mode, text and number equal
    // to the copies. One that configures but comes from a sender without the role must not be
    // accepted at all: with a phone mode present and accepted true, the run aborts even if the
    // model did not change.
    if (!accepted || (configures && refusedBySender)) {
        if (accepted || model->GetExtendedMode() != modeBefore || model->GetCustomText() != textBefore ||
            model->GetSessionNumber() != numberBefore)
            std::abort();
    }
    exchange->Stop();
    model->DisconnectAll();
    return 0;
}
