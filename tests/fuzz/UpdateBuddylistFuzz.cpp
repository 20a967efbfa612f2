// Arbitrary list data into the list update: the first byte picks a whole list or a part and
// whether an account upgrade runs, the second where the data is split between its two
// parameters; the rest is the list. Nothing may escape or crash and the tree keeps its bound.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/GuiSingletons.h"
#include "../support/BuddyListFixture.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint32_t kMaxItems = 64;
    if (size < 2 || size > 1 << 16)
        return 0;
    const bool complete = (data[0] & 1) != 0;
    auto root = std::make_shared<rdgui::CBListRoot>(kMaxItems);
    root->SetLoggedInAccount(4711, 0, 0, L"fuzz");
    if (data[0] & 2)
        root->SetUpgradeAccount(std::make_shared<rdgui::UpgradeAccount>(4711, nullptr, 0));
    rdgui::ListRootInstance.Set(root);
    const std::vector<uint8_t> list(data + 2, data + size);
    const std::size_t split = list.empty() ? 0 : data[1] % (list.size() + 1);
    const auto command = rdtest::BuddyListWriter::ListCommand(complete ? 8 : 6, 4711, list, split);
    rdgui::CBuddyClientReceive::ProcessCommand(command);
    if (root->GetItemCount() > kMaxItems)
        std::abort();
    rdgui::ListRootInstance.Reset();
    return 0;
}
