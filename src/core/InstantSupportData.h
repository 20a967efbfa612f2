// An instant-support session as the account back end describes it in its answers, read from the
// command's parameters 200 to 236. The instant-support logic looks at the session number, the
// expiry time and the state (1 = open); the other fields are carried along for the interface.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/GenericSessionIdentifier.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {

class BCommand;

class InstantSupportData : public SupportSessionIdentifier {
public:
    static constexpr uint8_t ParamSessionNumber = 200;
    static constexpr uint8_t ParamState = 223;
    static constexpr uint8_t ParamExpiryTime = 225;
    static constexpr uint8_t StateOpen = 1;

    InstantSupportData() = default;

    // Every field from its parameter: a missing or malformed one keeps its initial value, a time
    // that does not parse is not-a-date-time.
    static std::shared_ptr<InstantSupportData> FromBCommand(const BCommand& command);

    // Whether the expiry time lies before the current UTC time (whole seconds); false without one.
    bool IsExpired() const;

    bool operator==(const InstantSupportData&) const = default;

    ByteArrayTuple bytes230;
    uint32_t number202 = 0;
    std::wstring text203;
    std::array<std::wstring, 10> texts208To217;
    std::wstring text207;
    std::wstring text206;
    uint32_t number218 = 0;
    uint32_t number219 = 0;
    uint32_t number220 = 0;
    // Times travel as undelimited ISO 8601 texts (YYYYMMDDTHHMMSS[.fraction]), taken as UTC.
    boost::posix_time::ptime time224;
    boost::posix_time::ptime expiryTime;
    boost::posix_time::ptime time226;
    boost::posix_time::ptime time227;
    boost::posix_time::ptime time231;
    uint32_t number228 = 0;
    uint32_t number229 = 0;
    std::wstring text204;
    std::wstring text205;
    uint8_t state = 0;
    std::wstring text232;
    uint32_t number233 = 0;
    uint32_t number234 = 0;
    std::wstring text235;
    uint32_t number236 = 0;

private:
    explicit InstantSupportData(int32_t sessionNumber) : SupportSessionIdentifier(sessionNumber) {}
};

} // namespace rdhelper
