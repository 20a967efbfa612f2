// The process handle of this platform: attaches to a running process by ID, or starts a program
// with its arguments as a vector, never through a shell. The owner waits for a started process.
#pragma once

#include "core/ProcessBase.h"

#include <memory>
#include <string>
#include <vector>

namespace rdhelper {

class ProcessHandle : public ProcessBase {
public:
    int32_t Attach(int32_t kind, bool flag, int32_t processId) override;
    // A handle attached to the running process.
    static std::shared_ptr<ProcessHandle> Create(int32_t kind, bool flag, int32_t processId);

    // Start with the argument string cut at every single space ("a  b" gives "a", "", "b"; an
    // empty string one empty argument). The new process's ID, or -1 when nothing started.
    int32_t Launch(const std::wstring& path, const std::wstring& argumentString);
    static std::vector<std::wstring> SplitArguments(const std::wstring& argumentString);

    // Starts the program at the absolute path, each argument passed as it is, in our own
    // environment; keeps the new process's ID. False, with the ID left unchanged, when nothing
    // started.
    bool Start(const std::wstring& path, const std::vector<std::wstring>& arguments);
    // errno of the last failed Start; 0 before any.
    int LastError() const { return m_lastError; }

private:
    int m_lastError = 0;
};

} // namespace rdhelper
