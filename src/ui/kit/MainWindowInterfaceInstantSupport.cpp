// The main window facade's instant-support part: the case the main window logic holds.
#include "ui/kit/MainWindowInterface.h"

#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/support/InstantSupportCase.h"

#include <chrono>

namespace rdgui {

std::shared_ptr<InstantSupportCaseWrapper> MainWindowInterface::InstantSupportCase() const
{
    const auto window = MainWindowInstance.Get();
    return window ? window->GetInstantSupportCaseWrapper() : nullptr;
}

void MainWindowInterface::InitializeInstantSupportCase()
{
    if (const auto window = MainWindowInstance.Get(); window && !window->GetInstantSupportCaseWrapper())
        window->InitializeInstantSupportCase();
}

std::shared_ptr<void> MainWindowInterface::RegisterObserverForSupportCase(std::function<void()> changed)
{
    const auto wrapper = InstantSupportCase();
    const auto supportCase = wrapper ? wrapper->instantSupportCasePtr() : nullptr;
    return supportCase ? supportCase->ConnectChanged(std::move(changed)) : nullptr;
}

void MainWindowInterface::CreateSession()
{
    const auto wrapper = InstantSupportCase();
    if (const auto supportCase = wrapper ? wrapper->instantSupportCasePtr() : nullptr)
        supportCase->CreateNewSupportSession();
}

void MainWindowInterface::CreateSession(const std::wstring& name, const std::wstring& description)
{
    const auto wrapper = InstantSupportCase();
    if (!wrapper || !wrapper->instantSupportCasePtr())
        return;
    wrapper->setName(name);
    wrapper->setDescriptionText(description);
    wrapper->instantSupportCasePtr()->CreateNewSupportSession();
}

bool MainWindowInterface::DeleteSession()
{
    const auto wrapper = InstantSupportCase();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return DeleteSupportSession(wrapper ? wrapper->instantSupportCasePtr() : nullptr, uint32_t(now.count()));
}

} // namespace rdgui
