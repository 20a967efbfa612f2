// The signature of a custom configuration: RSA-PSS with SHA-512 over the contents of its document,
// disclaimer and logos, verified against the configuration public key. The key ships with the
// program as the default of a machine setting that may replace it.
#pragma once

#include "core/ByteBuffer.h"

#include <optional>
#include <string>

namespace rdcustomizable {

// The public key (DER SubjectPublicKeyInfo) that ships with the program.
rdhelper::ByteBuffer GetBuiltInConfigurationPublicKey();
// The key in use: the built-in one until SetConfigurationPublicKey replaced it.
rdhelper::ByteBuffer GetConfigurationPublicKey();
// False (and nothing changes) unless the bytes are a valid RSA public key in that form.
bool SetConfigurationPublicKey(const rdhelper::ByteBuffer& der);

// The bytes that are signed: for the document, the disclaimer and the logo in that order, the
// file's UTF-8 name, a zero byte, then 0xFFFFFFFF for an absent file or the 4-byte little-endian
// length and the content; then the double-size logo the same way when it is there (its absence
// adds nothing, so that the signatures of configurations without one stay valid). Nothing when
// there is no document, or a file is larger than its bound or cannot be read.
std::optional<std::string> SignedConfigurationContent(const std::wstring& folder);
// The same with the document's text already read.
std::optional<std::string> SignedConfigurationContent(const std::wstring& folder, const std::string& document);

// Whether `signature` (raw bytes) is a valid signature of the content under the key in use. A pair
// that verified is remembered (by digest) until the key changes.
bool VerifySignedContent(const std::string& content, const std::string& signature);
// The same for the folder's content.
bool VerifyConfigurationSignature(const std::wstring& folder, const std::string& signature);

} // namespace rdcustomizable
