// A partner's version greeting: the input is the wire form of the greeting command, as the login
// reads it, and the same bytes are also parsed as the greeting text itself.
#include "core/BCommand.h"
#include "login/LoginProtocol.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>

namespace {

namespace login = rdshared::login;

void CheckGreeting(const uint8_t* bytes, size_t length)
{
    int major = -1000;
    int minor = -1000;
    const int result = login::ParseVersionGreeting(bytes, length, major, minor);
    if (result != login::GreetingOk) {
        if (result != login::GreetingOld && result != login::GreetingError)
            std::abort();
        if (major != -1000 || minor != -1000)
            std::abort(); // a refused greeting must not change the versions
        return;
    }
    if (length != login::GreetingLength || major < -99 || major > 999 || minor < -99 || minor > 999)
        std::abort(); // three digits at most
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    CheckGreeting(data, size);
    rdhelper::BCommand greeting;
    if (greeting.TryDeserialize(data, int32_t(size)) != 0) {
        const rdhelper::ByteArrayTuple text = greeting.GetParam(1);
        CheckGreeting(text.data.get(), text.length);
    }
    return 0;
}
