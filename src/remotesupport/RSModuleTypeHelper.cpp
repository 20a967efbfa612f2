#include "remotesupport/RSModuleTypeHelper.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <iterator>

namespace rdremotesupport {

namespace {

const wchar_t* const kTypeNames[] = {
    L"RSModuleType_Screen",
    L"RSModuleType_Filetransfer",
    L"RSModuleType_Chat",
    L"RSModuleType_Clipboard",
    L"RSModuleType_Monitoring",
    L"RSModuleType_WifiConfiguration",
    L"RSModuleType_MailConfiguration",
    L"RSModuleType_ExchangeConfiguration",
    L"RSModuleType_Apps",
    L"RSModuleType_Processes",
    L"RSModuleType_SystemLog",
    L"RSModuleType_Screenshot",
    L"RSModuleType_Nudge",
    L"RSModuleType_PushURL",
    L"RSModuleType_MobileConfiguration",
    L"RSModuleType_SendFile",
};
static_assert(std::size(kTypeNames) == RSModuleType::Count);

// By bit position: 1 << i is the state.
const wchar_t* const kRunStateNames[] = {
    L"RunState_Undefined", L"RunState_Initialized", L"RunState_Pending", L"RunState_Started",
    L"RunState_Stopped",   L"RunState_Error",       L"RunState_Disabled",
};

const wchar_t* TypeName(uint32_t moduleType)
{
    return moduleType >= 1 && moduleType <= RSModuleType::Count ? kTypeNames[moduleType - 1] : nullptr;
}

const wchar_t* RunStateName(uint32_t runState)
{
    for (uint32_t bit = 0; bit < std::size(kRunStateNames); ++bit)
        if (runState == 1u << bit)
            return kRunStateNames[bit];
    return nullptr;
}

} // namespace

bool RSModuleTypeHelper::GetString(uint32_t moduleType, std::wstring& name)
{
    if (const wchar_t* found = TypeName(moduleType)) {
        name = found;
        return true;
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"RSModuleTypeHelper::GetString: RSModuleType %1% not known.") % moduleType);
    name.clear();
    return false;
}

std::wstring RSModuleTypeHelper::NameOrNumber(uint32_t moduleType)
{
    const wchar_t* found = TypeName(moduleType);
    return found ? std::wstring(found) : std::to_wstring(moduleType);
}

bool ModuleRunStateTypeHelper::GetString(uint32_t runState, std::wstring& name)
{
    if (const wchar_t* found = RunStateName(runState)) {
        name = found;
        return true;
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"ModuleRunStateTypeHelper::GetString: ModuleRunState %1% not known.") % runState);
    name.clear();
    return false;
}

std::wstring ModuleRunStateTypeHelper::NameOrNumber(uint32_t runState)
{
    const wchar_t* found = RunStateName(runState);
    return found ? std::wstring(found) : std::to_wstring(runState);
}

} // namespace rdremotesupport
