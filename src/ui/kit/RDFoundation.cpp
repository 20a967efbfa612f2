#include "ui/kit/RDFoundation.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

bool dispatch_sync_mainthread(const std::function<void()>& block)
{
    if (!block)
        return true;
    if (CMainThreadCall::IsMainThread()) {
        block();
        return true;
    }
    if (CMainThreadCall::RunAndWait(block))
        return true;
    RD_LOG(rdhelper::LogLevel::Error, L"dispatch_sync_mainthread: the main thread did not run the block");
    return false;
}

void dispatch_async_mainthread(std::function<void()> block)
{
    if (block && !CMainThreadCall::Post(block))
        RD_LOG(rdhelper::LogLevel::Error, L"dispatch_async_mainthread: no main thread to post to");
}

std::wstring TLC(const std::wstring& key) { return GetLocalizedWString(key); }

std::wstring TLN(const std::wstring& text) { return GetLocalizedWString(text); }

} // namespace rdgui
