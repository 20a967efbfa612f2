// The password that guards the preferences window, kept under "OptionsPasswordAES" only as the
// text form of an SRP verifier record (a prefix and its base64), never as the password. A value
// stored as plain text by an earlier version is turned into that form once, and checked as text
// (in constant time) only until then.
#pragma once

#include <string>

namespace rdgui {

class OptionsPassword {
public:
    static constexpr const wchar_t* kDefaultsKey = L"OptionsPasswordAES";
    static constexpr const wchar_t* kVerifierPrefix = L"srp-verifier:";

    static bool IsSet();
    // An empty password clears it.
    static void Store(const std::wstring& password);
    static bool Verify(const std::wstring& password);
    // A text value becomes its verifier; true when it did.
    static bool MigrateStoredText();
};

} // namespace rdgui
