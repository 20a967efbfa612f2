#include "gui/widgets/DummyThread.h"

#include "core/Logging.h"

#include <system_error>
#include <thread>

namespace rdgui {

void DummyThread::Start()
{
    try {
        std::thread(&DummyThread::DoNothing).detach();
    } catch (const std::system_error& e) {
        // Nothing depends on it: the launch goes on.
        rdhelper::LogException(L"DummyThread::Start", e);
    }
}

} // namespace rdgui
