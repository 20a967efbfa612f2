// Arbitrary login responses into the list root: the first byte picks whether the account holds a
// group-key encryption, whether an upgrade already runs and whether a password is held; the rest
// is the serialised command. Nothing may escape or crash, the tree keeps its bound, the list's
// views are let go as often as they were blocked, and the fields the response did not send keep
// what the root held before.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/LoginResponse.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/GuiSingletons.h"
#include "BuddyListFuzzSetup.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace loginresponsefuzz {
namespace {

constexpr uint32_t kMaxItems = 64;

int g_blocked = 0;

} // namespace
} // namespace loginresponsefuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    namespace f = loginresponsefuzz;
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    rdfuzz::CountViewBlocking(f::g_blocked);
    (void)rdfuzz::BuddyFuzzEncryption();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = loginresponsefuzz;
    using rdhelper::BCommand;
    using P = rdgui::LoginResponseParams;
    if (size < 1 || size > 1 << 16)
        return 0;
    BCommand command;
    if (size > 1 && command.TryDeserialize(data + 1, int32_t(size - 1)) <= 0)
        return 0;

    auto root = std::make_shared<rdgui::CBListRoot>(f::kMaxItems);
    rdbuddytypes::tAccountProperties earlier;
    earlier.accountName = L"fuzz";
    earlier.companyId = 7;
    earlier.companyName = L"company";
    earlier.accountPictureUrl = "picture";
    root->SetAccountData(earlier);
    if (data[0] & 1)
        root->SetEncryption(rdfuzz::BuddyFuzzEncryption());
    if (data[0] & 2)
        root->SetUpgradeAccount(std::make_shared<rdgui::UpgradeAccount>(4711, nullptr, 0));
    if (data[0] & 4)
        root->SetAccountPassword(L"password");
    rdgui::ListRootInstance.Set(root);
    f::g_blocked = 0;
    rdgui::CBuddyClientReceive::ReceivedLoginResponse(command);
    rdgui::ListRootInstance.Reset();

    const rdbuddytypes::tAccountProperties now = root->GetAccountData();
    if (root->GetItemCount() > f::kMaxItems || f::g_blocked != 0)
        std::abort();
    if ((!command.HasParam(P::kAccountName) && now.accountName != L"fuzz") ||
        (command.GetParamU32(P::kCompanyId).length != 4 && now.companyId != 7) ||
        (!command.HasParam(P::kCompanyName) && now.companyName != L"company") ||
        (!command.HasParam(P::kPictureUrl) && now.accountPictureUrl != "picture"))
        std::abort();
    return 0;
}
