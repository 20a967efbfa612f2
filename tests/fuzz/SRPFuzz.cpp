// The values a login partner hands us: as client the server's challenge and salt, as server the
// client's public value. The first byte gives the salt's length (0 to 16), the rest is the value.
// A refused value must leave every output as it was; an accepted one yields a 32-byte secret, and
// the server's challenge is a minimal big-endian number of at most 256 bytes.
// The server's private value is a fixed 12-byte one, like the client's: drawn from the pool it
// would be a 2048-bit exponent twice per input, most of the input's time, and differ per run.
#include "crypto/SRP.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>

namespace {

using rdencrypt::SRP;
using rdhelper::ByteBuffer;

const uint8_t Marker = 0xa5;

bool IsMarker(const ByteBuffer& buffer)
{
    return buffer.GetLength() == 1 && buffer.GetData()[0] == Marker;
}

const ByteBuffer& Verifier()
{
    static const ByteBuffer verifier = SRP::CreatePasswordVerifier(ByteBuffer("salt0001", 8), L"fuzz", L"password");
    return verifier;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    SRP::SetServerPrivateValueSourceForTesting([] {
        const uint8_t fixed[] = {0x6b, 0x1f, 0x33, 0x90, 0x2e, 0xc4, 0x57, 0xa8, 0x01, 0xd9, 0x7e, 0x42};
        return ByteBuffer(fixed, sizeof fixed);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const size_t saltLength = std::min<size_t>(data[0] % 17, size - 1);
    const ByteBuffer salt(data + 1, uint32_t(saltLength));
    const ByteBuffer value(data + 1 + saltLength, uint32_t(size - 1 - saltLength));

    const uint8_t privateValue[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xed, 0xcb, 0xa9};
    const SRP client(L"password", ByteBuffer(privateValue, sizeof privateValue));
    ByteBuffer secret(&Marker, 1);
    const bool clientAccepted = client.FinishLogin(value, salt, L"fuzz", secret);
    if (clientAccepted ? secret.GetLength() != SRP::SecretSize : !IsMarker(secret))
        std::abort();

    ByteBuffer challenge(&Marker, 1);
    secret = ByteBuffer(&Marker, 1);
    const bool serverAccepted = SRP::CreateChallengeAndSecret(value, Verifier(), challenge, secret);
    // Both sides refuse the same values; the client alone also refuses a challenge hashing to u = 0.
    if (clientAccepted && !serverAccepted)
        std::abort();
    if (serverAccepted) {
        if (secret.GetLength() != SRP::SecretSize || challenge.GetLength() == 0 || challenge.GetLength() > 256
            || (challenge.GetLength() > 1 && challenge.GetData()[0] == 0))
            std::abort();
    } else if (!IsMarker(challenge) || !IsMarker(secret)) {
        std::abort();
    }
    return 0;
}
