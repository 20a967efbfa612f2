// The partner's nearby-access value (authenticate parameter 27) as the incoming side reads it, and
// the passive method over it: the local user is asked only for the own secret with a protocol.
#include "core/BCommand.h"
#include "login/NearbyAccess.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nearbyaccessfuzz {

const std::wstring kOwnSecret = L"shared secret";

} // namespace nearbyaccessfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdshared::NearbyAccess;
    // The shift binds tighter than the comparison: 65536 bytes are accepted, 65537 are not.
    if (size > 1 << 16)
        return 0;
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    // An empty input may come with a null pointer, which memcpy does not accept.
    if (size)
        std::memcpy(bytes.data.get(), data, size);
    const NearbyAccess value(bytes);
    // Compares the parsed fields, not the bytes, because malformed input need not serialise back
    // to itself.
    const NearbyAccess again(value.Serialize());
    if (again.GetProtocol() != value.GetProtocol() || again.GetSecret() != value.GetSecret())
        std::abort();

    auto command = std::make_shared<rdhelper::BCommand>(5, 4);
    // The method gets the same bytes that value was parsed from, so value predicts its outcome.
    command->SetParamBuffer(NearbyAccess::ParamInAuthenticate, bytes);
    int questions = 0;
    rdshared::AuthenticationNearbyPassive method(nearbyaccessfuzz::kOwnSecret,
                                                 [&questions](std::shared_ptr<rdhelper::BCommand>&) {
                                                     ++questions;
                                                     return 2;
                                                 });
    std::shared_ptr<rdhelper::BCommand> out;
    // The opening step has no partner command; the second step carries it, and out must still be
    // empty after both.
    method.Step({}, out);
    const int result = method.Step(command, out);
    // The right secret without a protocol gives false: then the callback must not run, and its
    // answer 2 must not come back as the result.
    const bool same = value.HasProtocol() && value.GetSecret() == nearbyaccessfuzz::kOwnSecret;
    if (questions != (same ? 1 : 0) || (result == 2) != same || out)
        std::abort();
    return 0;
}
