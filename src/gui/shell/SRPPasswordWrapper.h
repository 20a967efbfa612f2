// Passwords that the interface takes from the user are kept only as SRP verifiers: the wrapper
// turns a password into the packed verifier record and stores that under a user-settings key, and
// builds the same record from a verifier and salt that arrive ready-made (a custom configuration's
// preset password). Main thread only.
#pragma once

#include "core/ByteArrayTuple.h"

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
};

} // namespace rdgui
