#include "ipc/ProcessOSX.h"

#include "core/FileSystemText.h"
#include "platform/ProcessSpawn.h"

namespace rdhelper {

int32_t ProcessOSX::Attach(int32_t, bool, int32_t processId)
{
    m_processId = processId;
    return processId;
}

bool ProcessOSX::Start(const std::wstring& path, const std::vector<std::wstring>& arguments)
{
    std::vector<std::string> narrowArguments;
    narrowArguments.reserve(arguments.size());
    for (const std::wstring& argument : arguments)
        narrowArguments.push_back(NarrowFromWString(argument));
    const rdplatform::SpawnResult started =
        rdplatform::SpawnProcess(NarrowFromWString(path), narrowArguments, rdplatform::CurrentEnvironment());
    if (started.processId < 0) {
        m_lastError = started.error;
        return false;
    }
    m_processId = started.processId;
    return true;
}

} // namespace rdhelper
