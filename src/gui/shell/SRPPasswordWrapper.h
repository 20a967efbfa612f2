// Passwords that the interface takes from the user are kept only as SRP verifiers: the wrapper
// turns a password into the packed verifier record and stores that under a user-settings key, and
// builds the same record from a verifier and salt that arrive ready-made (a custom configuration's
// preset password). Main thread only.
#pragma once

#include "core/ByteArrayTuple.h"
#include "session/CSRPPasswordHelper.h"

#include <optional>
#include <string>

namespace rdgui {

class SRPPasswordWrapper {
public:
    // What a password field shows for a stored verifier; committing it unchanged keeps the verifier.
    static constexpr const wchar_t* kStoredPasswordText = L"********";

    // Stores the verifier record of the password under the key of the process's user settings
    // (announced to the other processes as every change is). No password (nullopt) or an empty one
    // stores an empty record, which means that none is set. Without user settings nothing happens.
    static void storeSRPPassword(const std::optional<std::wstring>& password, const std::wstring& key);

    // The packed record of a base64 verifier and a base64 salt; empty when either decodes to
    // nothing (decoding stops at the first character outside the alphabet).
    static rdhelper::ByteArrayTuple serializedPasswordVerifier(const std::string& verifier, const std::string& salt);

    // The verifier and salt of a stored record; none for an empty record, one whose lengths do not
    // add up to its size, or one with an empty part.
    static std::optional<rdclientbase::SRPVerifierRecord> readVerifierRecord(const rdhelper::ByteArrayTuple& record);
    // Whether the password is the one the record was made from, for this machine's SRP identity
    // in the process's user settings; the verifiers are compared in constant time. False for an
    // empty password, a malformed record or without user settings.
    static bool verifySRPPassword(const std::wstring& password, const rdhelper::ByteArrayTuple& record);
};

} // namespace rdgui
