// What the test programs that play a participant's GUI on the service's link share: the connect
// request's parameters and the meeting's login commands, and the frame of their main.
#pragma once

#include "ipc/CIOService.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace rdtest::guipeer {

constexpr uint8_t kParamPartner = 1;
constexpr uint8_t kParamMode = 13;
constexpr uint32_t kModeMeeting = 9;
constexpr uint8_t kParamParticipantName = 14;
constexpr uint8_t kParamMeetingFlags = 16;
constexpr uint8_t kParamMeetingPassword = 19;
constexpr uint8_t kParamSession = 252;
constexpr uint8_t kTypeStartSynchronisation = 17;
constexpr uint8_t kTypeParticipantLogin = 1;
constexpr uint8_t kClassMeetingAuthentication = 8;
constexpr uint8_t kTypeAuthenticationResult = 2;
constexpr uint32_t kConsentGranted = 3;
// The meeting-version flags these programs' GUIs send with their results.
constexpr uint32_t kMeetingVersionFlags = 25;

// Runs the program on its parsed options, or prints the usage and fails with 2 when they do not
// parse; the I/O service goes only after the run, once nothing is left to use it.
template <class Options>
int ProgramMain(int argc, char** argv, std::optional<Options> (*parse)(int, char**), int (*run)(const Options&),
                const char* usage)
{
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int status = run(*options);
    rdhelper::CIOService::DestroyOnce();
    return status;
}

} // namespace rdtest::guipeer
