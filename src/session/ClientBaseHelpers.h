// Small services of the client base that several subsystems ask: the format test of an OEM
// identifier (master login), the placeholder shown for a stored password (login-key storage),
// whether several passwords are configured (incoming login), and the conference-type codes of
// meetings and audio conferences.
#pragma once

#include <cstdint>
#include <string>

namespace rdclientbase {

class ClientSettings;

// Ten asterisks: the login-key storage keeps the stored password when it gets this back.
inline constexpr const wchar_t* kPasswordPlaceholder = L"**********";

// Only the length is checked: exactly 6 or exactly 36 characters.
bool IsValidOEMID(const std::wstring& oemId);

const std::wstring& GetPasswordPlaceholder();

// The list setting "MultiPwdMgmtPwdData" holds at least one element.
bool HasMultiplePasswords(const ClientSettings& settings);

// Kind 0 gives 0, kind 2 gives 1; any other kind maps the type 0, 1, 2, 3 to 0, 2, 3, 1 and a
// larger type to 4.
int32_t CombineConferenceTypes(int32_t type, int32_t kind);
// The type of a combined code 0..4, its kind written to `kind`; any other code gives 3 and leaves
// `kind` as it was.
int32_t SplitConferenceType(int32_t combined, int32_t& kind);

// The conference mode the network side hands the GUI with a meeting's conference information:
// the combined code of the router's value with `flag` as its kind.
inline uint32_t ConvertConferenceMode(uint32_t value, uint32_t flag)
{
    return static_cast<uint32_t>(CombineConferenceTypes(static_cast<int32_t>(value), static_cast<int32_t>(flag)));
}

} // namespace rdclientbase
