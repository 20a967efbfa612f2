// The server's commands about the account itself, its messages to this client and the requests it
// has this client make, through the receiver's dispatch over the same small tree: the first byte
// picks the type from the table below, the second whether the account uses group keys, whether
// it is signed in and whether the monitoring service is connected; the rest is the serialised
// command. Beside not crashing: no command changes the tree's shape; requests in the account's
// name leave only while signed in, one at most, of their own type, registered as pending where
// they must be, and never with the password in the clear; the mirror is switched on only with the
// service there; the black list stays sorted; entry lists are no longer than their shortest
// column; rights and instant-support data are reported once.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "BuddyEventRecord.h"
#include "BuddyListFuzzSetup.h"
#include "../support/FakeInterProcess.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace buddyaccountcommandsfuzz {
namespace {

using R = rdgui::CBuddyClientReceive;
using Send = rdgui::CBuddyClientSend;
namespace CK = rdclientbase::ClientSettingsKeys;

constexpr uint8_t kTypes[] = {16, 31, 41, 43, 44, 45, 46, 47, 82, 85, 90, 120, 141};
constexpr uint32_t kMonitoring = 16;

rdfuzz::BuddyEventRecorder g_recorder;
int g_blocked = 0;

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

const std::shared_ptr<rdtest::TestUserSettings>& Settings()
{
    static const auto settings = std::make_shared<rdtest::TestUserSettings>();
    return settings;
}

// The request type each command has this client send.
uint8_t RequestFor(uint8_t type)
{
    switch (type) {
    case 43: return Send::kTypeAddBuddy;
    case 44: return Send::kTypeAddGroup;
    case 45: return 7;
    case 46: return Send::kTypeRenameBuddy;
    case 47: return Send::kTypeChangeBuddy;
    default: return 0;
    }
}

// What went to the network process as account requests; the settings tell the peers of their
// own changes too.
std::vector<const rdhelper::BCommand*> Requests(const rdtest::FakeInterProcess& link)
{
    std::vector<const rdhelper::BCommand*> requests;
    for (const auto& sent : link.sent)
        if (sent.destinationMask == Send::kMaskNetwork &&
            sent.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == rdhelper::BCommand::ClassAccount)
            requests.push_back(&sent.command);
    return requests;
}

void CheckDelegated(uint8_t type, const rdhelper::BCommand& command, bool signedIn,
                    const std::vector<const rdhelper::BCommand*>& requests)
{
    if (!signedIn) {
        Check(requests.empty() && g_recorder.events.empty() && R::GetPendingChanges().empty());
        return;
    }
    Check(requests.size() <= 1);
    if (requests.empty())
        return;
    const rdhelper::BCommand& request = *requests[0];
    Check(request.GetType() == RequestFor(type) &&
          request.GetParamU32(Send::kParamAccountId).value == rdfuzz::kFuzzAccountId);
    const uint32_t number = request.GetParamU32(rdhelper::BCommand::ParamRequestId).value;
    const auto pending = R::GetPendingChanges();
    const auto entry = pending.find(int32_t(number));
    Check(entry != pending.end() && entry->second.commandType == RequestFor(type));
    const uint32_t buddyId = command.GetParamU32(18).value;
    // Beside the view's waiting state, the requests that change a buddy report it.
    if (type == 45)
        Check(g_recorder.Count(R::eRemoveBuddy) == 1 && g_recorder.OnlyOf({R::eWaitForResponse, R::eRemoveBuddy}) &&
              g_recorder.IdOf(R::eRemoveBuddy) == buddyId);
    if (type == 46)
        Check(g_recorder.Count(R::eRename) == 1 && g_recorder.OnlyOf({R::eWaitForResponse, R::eRename}) &&
              g_recorder.IdOf(R::eRename) == buddyId);
    if (type == 43 || type == 47) {
        // The password never leaves as the text it came as.
        const std::wstring password = command.GetParamString(35).value;
        const rdhelper::ByteArrayTuple sent = request.GetParam(35);
        const rdhelper::ByteArrayTuple plain = rdhelper::WStringToUtf16Buffer(password, true);
        Check(password.empty() || sent.length != plain.length ||
              !std::equal(sent.begin(), sent.end(), plain.begin()));
    }
}

// The entries of an entry list come from its four columns, read to the shortest.
void CheckEntryList(bool second, const rdhelper::BCommand& command)
{
    Check(g_recorder.events.size() == 1 && g_recorder.events[0].event == (second ? R::eEntryList2 : R::eEntryList));
    const uint32_t ids = command.GetParam(second ? 201 : 75).length / 4;
    const uint32_t values = command.GetParam(second ? 202 : 76).length / 4;
    const uint32_t flags = command.GetParam(second ? 203 : 77).length;
    Check(g_recorder.events[0].id <= std::min({ids, values, flags}));
}

void CheckCommand(uint8_t type, const rdhelper::BCommand& command, const rdgui::CBListRoot& root, bool signedIn,
                  bool monitoring, const rdtest::FakeInterProcess& link)
{
    const auto requests = Requests(link);
    const rdbuddytypes::tAccountProperties account = root.GetAccountData();
    switch (type) {
    case 16:
        Check(g_recorder.events.empty() && requests.empty() && account.accountId == rdfuzz::kFuzzAccountId);
        Check(std::is_sorted(account.blackList.begin(), account.blackList.end()));
        return;
    case 31:
    case 82:
        Check(g_recorder.events.empty() && R::GetPendingChanges().empty());
        return;
    case 41: {
        const bool mirrored = Settings()->GetBool(CK::kExtCommunicationEnabled);
        Check(mirrored == (signedIn && monitoring));
        Check(requests.size() == (mirrored ? 1u : 0u) &&
              (!mirrored || requests[0]->GetType() == R::kTypeBuddyList));
        return;
    }
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
        CheckDelegated(type, command, signedIn, requests);
        return;
    case 85:
    case 120:
        Check(requests.empty());
        CheckEntryList(type == 120, command);
        return;
    case 90:
        if (command.GetParam(84).length == 4) {
            Check(g_recorder.events.size() == 1 && g_recorder.events[0].event == R::eCompanyRightsUpdate &&
                  g_recorder.events[0].id == 0 && account.companyRights == command.GetParamU32(84).value);
        } else {
            Check(g_recorder.events.empty() && account.companyRights == 0);
        }
        return;
    case 141:
        Check(g_recorder.events.size() == 1 && g_recorder.events[0].event == R::eInstantSupportData);
        return;
    default:
        std::abort();
    }
}

} // namespace
} // namespace buddyaccountcommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    namespace f = buddyaccountcommandsfuzz;
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    // Whatever the settings write stays out of the user's folders.
    std::string folder = (std::filesystem::temp_directory_path() / "rd-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()))
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    rdshared::UserSettingsInstance.Set(f::Settings());
    f::g_recorder.Connect();
    rdfuzz::CountViewBlocking(f::g_blocked);
    (void)rdfuzz::BuddyFuzzEncryption();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = buddyaccountcommandsfuzz;
    using rdhelper::BCommand;
    if (size < 2 || size > 1 << 14)
        return 0;
    auto command = std::make_shared<BCommand>();
    if (size > 2 && command->TryDeserialize(data + 2, int32_t(size - 2)) <= 0)
        return 0;
    const uint8_t type = f::kTypes[data[0] % std::size(f::kTypes)];
    command->SetType(type);
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
    const bool groupKeys = (data[1] & 1) != 0;
    const bool signedIn = (data[1] & 2) != 0;
    const bool monitoring = (data[1] & 4) != 0;

    const auto& settings = f::Settings();
    settings->SetValue(rdshared::UserSettingsKeys::BuddyLoginState, signedIn, true, rdhelper::ChangedByLogic);
    settings->SetValue(f::CK::kExtCommunicationEnabled, false, true, rdhelper::ChangedByLogic);
    const auto root = rdfuzz::FixedBuddyTree(groupKeys);
    const rdfuzz::TreeShape before = rdfuzz::ShapeOf(*root);
    const auto link = std::make_shared<rdtest::FakeInterProcess>(
        rdinterprocessbase::InterProcessBase::ProcessTypeGUI, monitoring ? f::kMonitoring : 0);
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::ListRootInstance.Set(root);
    f::g_recorder.events.clear();
    f::g_blocked = 0;
    rdgui::CBuddyClientReceive::ProcessCommand(command);

    f::Check(root->GetItemCount() <= rdfuzz::kFuzzMaxItems && f::g_blocked == 0 && rdfuzz::ShapeOf(*root) == before);
    f::CheckCommand(type, *command, *root, signedIn, monitoring, *link);
    rdgui::ListRootInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
    rdgui::CBuddyClientReceive::ResetPendingChanges();
    return 0;
}
