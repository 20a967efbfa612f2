#include "gui/buddy/IChatView.h"

#include <mutex>

namespace rdgui {

namespace ichatview {
namespace {

struct Registered {
    std::mutex lock;
    std::shared_ptr<IChatView> view;
    uint64_t handle = 0;
};

Registered& Current()
{
    static Registered* const registered = new Registered;
    return *registered;
}

} // namespace
} // namespace ichatview

void SetMainWindowChatView(std::shared_ptr<IChatView> view, uint64_t windowHandle)
{
    auto& current = ichatview::Current();
    const std::lock_guard<std::mutex> guard(current.lock);
    current.view = std::move(view);
    current.handle = current.view ? windowHandle : 0;
}

std::shared_ptr<IChatView> MainWindowChatView(uint64_t windowHandle)
{
    auto& current = ichatview::Current();
    const std::lock_guard<std::mutex> guard(current.lock);
    return current.view && windowHandle == current.handle ? current.view : nullptr;
}

uint64_t MainWindowHandle()
{
    auto& current = ichatview::Current();
    const std::lock_guard<std::mutex> guard(current.lock);
    return current.handle;
}

} // namespace rdgui
