// The start-up questions that the process's standard user defaults (and so its command line)
// answer: whether the program runs as the agent of an installed service, and which edition the
// command line names.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {

constexpr const char* kUserDefaultRunAsAgent = "RunAsAgent";
constexpr const char* kUserDefaultModule = "Module";

// The boolean user default "RunAsAgent" ("-RunAsAgent YES", "1" or "true" on the command line).
bool IsAgentProcess();

// The module type the text user default "Module" names, compared case-sensitively: "Full" 1,
// "Host" 4, "OV" 2, "PQ" 10; 0 for anything else and when it is missing.
uint32_t ModuleFromArguments();
// The module type of such a name, by the same rule.
uint32_t ModuleOfName(const std::wstring& name);

} // namespace rdhelper
