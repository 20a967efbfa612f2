// The GUI-state reports and status texts (class 1, types 54 and 7) as the interface's state
// manager takes them from the link: any wire form, sent twice. Nothing may escape or crash; a
// state hears only of the IDs it watches, and an off report never reaches it while nobody held
// the state on. The first byte picks the type; the rest is the serialised command.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "ui/kit/CGUIState.h"
#include "ui/kit/CGUIStateManager.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace guistatecommandsfuzz {
namespace {

constexpr int32_t kWatched[] = {1, 4, 9, 0x7fffffff};

class WatchingState : public rdgui::CGUIState {
public:
    void RegisterStates(const std::shared_ptr<rdgui::CGUIStateManager>& manager) override
    {
        for (int32_t id : kWatched)
            manager->RegisterState(id, weak_from_this());
    }
    void Update() override {}
};

} // namespace
} // namespace guistatecommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = guistatecommandsfuzz;
    using rdgui::CGUIStateManager;
    using rdhelper::BCommand;
    if (size < 1 || size > 1 << 16)
        return 0;
    auto command = std::make_shared<BCommand>();
    if (command->TryDeserialize(data + 1, int32_t(size - 1)) == 0 && size > 1)
        return 0;
    command->SetType((data[0] & 1) ? CGUIStateManager::kTypeGuiState : CGUIStateManager::kTypeStatusMessage);
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);

    const auto manager = CGUIStateManager::Create(nullptr);
    const auto state = std::make_shared<f::WatchingState>();
    manager->AddState(state);
    manager->RegisterAllStates();
    manager->HandleIpcCommand(command);
    manager->HandleIpcCommand(command);

    const auto id = command->GetParamU32(CGUIStateManager::kParamStateId);
    const auto on = command->GetParamBool(CGUIStateManager::kParamStateActive);
    if (command->GetType() == CGUIStateManager::kTypeGuiState && id.length) {
        const auto value = state->GetValue(int32_t(id.value));
        const bool watched = std::find(std::begin(f::kWatched), std::end(f::kWatched), int32_t(id.value)) !=
                             std::end(f::kWatched);
        // Heard only for a watched ID, only when it was switched on, and then as on.
        if (value != rdgui::CGUIState::StateValue{} && (!watched || !on.length || !on.value || !value.active))
            std::abort();
    }
    for (int32_t watched : f::kWatched)
        if (watched != int32_t(id.value) && state->GetValue(watched) != rdgui::CGUIState::StateValue{})
            std::abort();
    manager->StopAllStates();
    return 0;
}
