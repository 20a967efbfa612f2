// The numbers both ends of a remote-support session use for its modules: the module types they
// name in the module negotiation and the run states a module passes through (one bit each, so a
// set of states is a mask), with their names for log lines.
#pragma once

#include <cstdint>
#include <string>

namespace rdremotesupport {

// A module type travels as a u32; 0 is no type, and 0xFFFFFFFF in a request list means all.
namespace RSModuleType {
constexpr uint32_t Undefined = 0;
constexpr uint32_t Screen = 1;
constexpr uint32_t Filetransfer = 2;
constexpr uint32_t Chat = 3;
constexpr uint32_t Clipboard = 4;
constexpr uint32_t Monitoring = 5;
constexpr uint32_t WifiConfiguration = 6;
constexpr uint32_t MailConfiguration = 7;
constexpr uint32_t ExchangeConfiguration = 8;
constexpr uint32_t Apps = 9;
constexpr uint32_t Processes = 10;
constexpr uint32_t SystemLog = 11;
constexpr uint32_t Screenshot = 12;
constexpr uint32_t Nudge = 13;
constexpr uint32_t PushURL = 14;
constexpr uint32_t MobileConfiguration = 15;
constexpr uint32_t SendFile = 16;
constexpr uint32_t All = 0xFFFFFFFFu;
// Types run from 1 to this: a session holds at most one module of each.
constexpr uint32_t Count = 16;
} // namespace RSModuleType

namespace ModuleRunState {
constexpr uint32_t Undefined = 1;
constexpr uint32_t Initialized = 2;
constexpr uint32_t Pending = 4;
constexpr uint32_t Started = 8;
constexpr uint32_t Stopped = 16;
constexpr uint32_t Error = 32;
constexpr uint32_t Disabled = 64;
// Undefined, Initialized, Pending or Started: a module that has not stopped.
constexpr uint32_t NotStopped = Undefined | Initialized | Pending | Started;
} // namespace ModuleRunState

class RSModuleTypeHelper {
public:
    // False, logged as a warning, with the name emptied, for a number without a type.
    static bool GetString(uint32_t moduleType, std::wstring& name);
    // The type's name, or its decimal number when it has none; logs nothing.
    static std::wstring NameOrNumber(uint32_t moduleType);
};

class ModuleRunStateTypeHelper {
public:
    // False, logged as a warning, with the name emptied, for anything but a single known bit.
    static bool GetString(uint32_t runState, std::wstring& name);
    static std::wstring NameOrNumber(uint32_t runState);
};

} // namespace rdremotesupport
