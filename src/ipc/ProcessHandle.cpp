#include "ipc/ProcessHandle.h"

#include "core/FileSystemText.h"
#include "platform/ProcessSpawn.h"

namespace rdhelper {

int32_t ProcessHandle::Attach(int32_t, bool, int32_t processId)
{
    m_processId = processId;
    return processId;
}

std::shared_ptr<ProcessHandle> ProcessHandle::Create(int32_t kind, bool flag, int32_t processId)
{
    auto process = std::make_shared<ProcessHandle>();
    process->Attach(kind, flag, processId);
    return process;
}

std::vector<std::wstring> ProcessHandle::SplitArguments(const std::wstring& argumentString)
{
    std::vector<std::wstring> arguments{std::wstring()};
    for (const wchar_t c : argumentString) {
        if (c == L' ')
            arguments.emplace_back();
        else
            arguments.back() += c;
    }
    return arguments;
}

int32_t ProcessHandle::Launch(const std::wstring& path, const std::wstring& argumentString)
{
    return Start(path, SplitArguments(argumentString)) ? m_processId : -1;
}

bool ProcessHandle::Start(const std::wstring& path, const std::vector<std::wstring>& arguments)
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
