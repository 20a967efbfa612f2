// The SRP records of the passwords that let a partner into this computer, which are never kept in
// clear: the packed form in which verifier and salt are stored as a byte-array setting, packing and
// unpacking it, and the hash that turns this machine's identifier into the SRP identity. The user
// settings unpack the stored session password with it; the incoming login checks against it.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <string>

namespace rdhelper {
class ISettings;
}

namespace rdclientbase {

// Salt and verifier of a stored SRP password; both empty when there is none.
struct StoredSRPPassword {
    rdhelper::ByteArrayTuple salt;
    rdhelper::ByteArrayTuple verifier;
};

struct SRPVerifierRecord {
    rdhelper::ByteArrayTuple verifier;
    rdhelper::ByteArrayTuple salt;
};

class CSRPPasswordHelper {
public:
    // The packed form: verifier length V, the verifier, salt length S, the salt; lengths 32-bit
    // little-endian, exactly 8 + V + S bytes.
    static constexpr uint32_t LengthFieldSize = 4;

    // Both parts present.
    static bool IsVerifierValid(const SRPVerifierRecord& record);
    // Throws rdhelper::CSerializationException when the verifier or the salt is empty.
    static rdhelper::ByteArrayTuple SerializeVerifier(const SRPVerifierRecord& record);
    // Throws rdhelper::CSerializationException for fewer than 8 bytes, a length that runs past the
    // end or bytes left over. The parts share the input's bytes.
    static SRPVerifierRecord DeserializeVerifier(const rdhelper::ByteArrayTuple& packed);
    // The same form, as the record the login checks against.
    static StoredSRPPassword DeserializePassword(const rdhelper::ByteArrayTuple& packed);
    // SHA-512 of the text's UTF-8 form, in standard base64.
    static std::wstring HashIdentifier(const std::wstring& identifier);

    static constexpr const wchar_t* kSRPPasswordMachineIdentifier = L"SRPPasswordMachineIdentifier";
    static constexpr uint32_t StoredSaltSize = 32;
    // This machine's SRP identity: the hash of the OS code and the attraction GUID, else the
    // serial number, else the identifier stored before (or a random number).
    static std::wstring GetMyIdentifier(const rdhelper::ISettings& settings);
    // The packed verifier record of the password for this machine's identity, which it records
    // under "SRPPasswordMachineIdentifier"; empty for an empty password or when none could be made.
    static rdhelper::ByteArrayTuple StorePassword(const std::wstring& password, rdhelper::ISettings& settings);
};

} // namespace rdclientbase
