#include "core/ProcessEnvironment.h"

#include "platform/UserDefaults.h"

namespace rdhelper {

bool IsAgentProcess()
{
    return rdplatform::UserDefaults::Standard().BoolForKey(kUserDefaultRunAsAgent);
}

uint32_t ModuleFromArguments()
{
    const rdplatform::UserDefaultsValue value = rdplatform::UserDefaults::Standard().ObjectForKey(kUserDefaultModule);
    const std::wstring* name = value.String();
    return name ? ModuleOfName(*name) : 0;
}

uint32_t ModuleOfName(const std::wstring& name)
{
    if (name == L"Full")
        return 1;
    if (name == L"Host")
        return 4;
    if (name == L"OV")
        return 2;
    if (name == L"PQ")
        return 10;
    return 0;
}

} // namespace rdhelper
