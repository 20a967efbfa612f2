/*
 * Checks a configuration folder against a signature by joining its files into one message and
 * verifying that with the key in use. VerifyConfigurationSignature builds the message through
 * SignedConfigurationContent and passes it to VerifySignedContent. The key, its verifier and the
 * digests of earlier successes form one process-wide state behind a mutex, which starts with the
 * built-in key. SetConfigurationPublicKey swaps all three together.
 */
#include "gui/customizable/ConfigurationSigning.h"

#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationFormat.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <memory>
#include <mutex>
#include <set>

namespace rdcustomizable {

namespace {

using ConfigurationVerifier = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>::Verifier;

// SubjectPublicKeyInfo (DER) of the maker's configuration signing key.
constexpr uint8_t kBuiltInConfigurationPublicKey[294] = {
    0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
    0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x0f, 0x00, 0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01,
    0x00, 0xb1, 0x38, 0x25, 0xfa, 0xd7, 0x4c, 0xf8, 0xb5, 0xdf, 0x8c, 0x9a, 0x81, 0xa4, 0xfb, 0xa1,
    0xaa, 0x29, 0x45, 0x46, 0x8c, 0xdc, 0xb4, 0xa8, 0xf1, 0x3a, 0xd5, 0xf0, 0x93, 0xf8, 0x69, 0xa6,
    0x0b, 0xa8, 0xee, 0xf9, 0x4f, 0x13, 0xec, 0x4b, 0xbd, 0xc3, 0xaa, 0x09, 0xff, 0x15, 0xeb, 0xb3,
    0x59, 0xb2, 0x37, 0x95, 0x51, 0x36, 0xb0, 0x1c, 0x40, 0x97, 0xfe, 0xd1, 0xa2, 0x2f, 0x21, 0x0f,
    0x77, 0x3d, 0x1f, 0xb6, 0x57, 0x58, 0x95, 0x7b, 0x41, 0x91, 0x45, 0xf8, 0x30, 0x9d, 0xe9, 0x1e,
    0xf5, 0xac, 0xdc, 0xb1, 0x4d, 0x04, 0xbe, 0x03, 0x34, 0x28, 0x07, 0x48, 0xb2, 0x17, 0x11, 0x56,
    0xf2, 0x08, 0xc1, 0x82, 0x8c, 0x19, 0x7f, 0x0f, 0x06, 0xda, 0x11, 0x61, 0xf3, 0x73, 0x30, 0x93,
    0x14, 0x74, 0xb5, 0xdb, 0xdd, 0xd6, 0xdc, 0xc6, 0x15, 0x48, 0x60, 0xe4, 0xb4, 0x44, 0xd1, 0xd9,
    0x89, 0x89, 0x5c, 0x98, 0x1c, 0xc5, 0xca, 0x10, 0xae, 0x71, 0x1e, 0x61, 0x3e, 0x14, 0x9c, 0xc8,
    0x32, 0x70, 0x71, 0x04, 0xb4, 0xb2, 0x50, 0xce, 0x85, 0x27, 0x78, 0x13, 0xa7, 0x40, 0x8f, 0xb8,
    0xd9, 0x15, 0xfe, 0x65, 0x4f, 0xf9, 0x9e, 0xf1, 0xe8, 0x24, 0x48, 0xfd, 0x78, 0xff, 0x3d, 0xb2,
    0xb8, 0x99, 0x59, 0x54, 0x5c, 0x88, 0x55, 0x7d, 0x18, 0xba, 0x49, 0x93, 0x61, 0x8c, 0x21, 0x30,
    0x9d, 0x85, 0xc0, 0xe1, 0x79, 0x49, 0x1c, 0x1a, 0x03, 0xd3, 0x4e, 0xfc, 0x5c, 0xbc, 0x3c, 0x5f,
    0xf1, 0xf8, 0xc9, 0x8c, 0xa3, 0xba, 0x7d, 0x15, 0x9c, 0x82, 0x43, 0xed, 0x2f, 0xd2, 0x90, 0x6a,
    0xa1, 0x1b, 0x03, 0x09, 0xba, 0x53, 0xc4, 0xae, 0x8a, 0x00, 0xa3, 0x63, 0xde, 0xc3, 0xca, 0xd2,
    0xf0, 0x42, 0x0e, 0x15, 0xb0, 0x60, 0x5f, 0x4f, 0xae, 0x0a, 0x95, 0x81, 0xd8, 0x19, 0xbc, 0x62,
    0x05, 0x02, 0x03, 0x01, 0x00, 0x01,
};

// The mutex guards the other members, which belong together: the verifier is made from `bytes`,
// and `verified` holds only successes of that verifier. The verifier is shared and const, so a
// check can go on using it outside the lock while another thread replaces the key. It is null when
// the key could not be used.
struct SigningKeyState {
    std::mutex mutex;
    rdhelper::ByteBuffer bytes;
    std::shared_ptr<const ConfigurationVerifier> verifier;
    std::set<std::string> verified;
};

// Returns null for a key that cannot be used; a parse error, which the library throws, ends the
// same way.
std::shared_ptr<const ConfigurationVerifier> MakeConfigurationVerifier(const rdhelper::ByteBuffer& der)
{
    try {
        CryptoPP::ByteQueue queue;
        queue.Put(der.GetData().get(), der.GetLength());
        queue.MessageEnd();
        CryptoPP::RSA::PublicKey key;
        key.BERDecode(queue);
        CryptoPP::AutoSeededRandomPool pool;
        // Bytes left over after the key are refused. The modulus size is tested before Validate,
        // so that an oversized key is turned away before the costly arithmetic on it.
        if (!queue.IsEmpty() || key.GetModulus().BitCount() > 16384 || !key.Validate(pool, 2))
            return nullptr;
        return std::make_shared<const ConfigurationVerifier>(key);
    } catch (const CryptoPP::Exception&) {
        return nullptr;
    }
}

// The built-in key is loaded once, before the first caller gets the state.
// SetConfigurationPublicKey comes through here too, so the built-in key cannot overwrite one set
// later.
SigningKeyState& SigningKeyHolder()
{
    static SigningKeyState holder;
    static std::once_flag once;
    std::call_once(once, [] {
        holder.bytes = GetBuiltInConfigurationPublicKey();
        holder.verifier = MakeConfigurationVerifier(holder.bytes);
    });
    return holder;
}

// Lowest byte first, whatever the machine's byte order: 300 (0x12c) is appended as 2c 01 00 00.
void AppendSignedU32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length in front of the content fixes where each file ends, so bytes cannot move from one
// file to the next and leave the message unchanged. A null `content` stands for an absent file,
// which differs from an empty one: its length field is 0xffffffff, not 0.
void AppendSignedFile(std::string& message, const wchar_t* name, const std::string* content)
{
    message += rdhelper::WStringToUtf8(name);
    message.push_back('\0');
    if (!content) {
        AppendSignedU32(message, 0xffffffffu);
        return;
    }
    AppendSignedU32(message, static_cast<uint32_t>(content->size()));
    message += *content;
}

// Reads a file of the folder into `content`; false when it is there but cannot serve.
bool ReadSignedFile(const std::wstring& folder, const wchar_t* name, std::optional<std::string>& content)
{
    ConfigurationFileRead read =
        ReadConfigurationFile(CustomConfigurationFilePath(folder, name), MaxConfigurationFileSize(name));
    // Absence counts as success and leaves `content` without a value; whether the file may be
    // missing is up to the caller.
    if (read.status == ConfigurationFileRead::Status::Absent)
        return true;
    if (read.status != ConfigurationFileRead::Status::Read)
        return false;
    content = std::move(read.content);
    return true;
}

// Digests of content and signature pairs that verified under the key in use: a configuration is
// loaded several times at start-up, and each RSA operation costs more than reading it.
constexpr std::size_t kMaxVerifiedDigests = 32;

std::string VerifiedDigest(const std::string& content, const std::string& signature)
{
    CryptoPP::SHA512 hash;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(content.data()), content.size());
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
    std::string digest(CryptoPP::SHA512::DIGESTSIZE, '\0');
    hash.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
    return digest;
}

} // namespace

rdhelper::ByteBuffer GetBuiltInConfigurationPublicKey()
{
    return rdhelper::ByteBuffer(kBuiltInConfigurationPublicKey, sizeof(kBuiltInConfigurationPublicKey));
}

// Returns a copy of the buffer object made under the lock, as another thread may be replacing the
// key.
rdhelper::ByteBuffer GetConfigurationPublicKey()
{
    SigningKeyState& holder = SigningKeyHolder();
    std::lock_guard lock(holder.mutex);
    return holder.bytes;
}

bool SetConfigurationPublicKey(const rdhelper::ByteBuffer& der)
{
    // Built before the lock is taken: a bad key leaves the state untouched, and other threads do
    // not wait for the validation.
    std::shared_ptr<const ConfigurationVerifier> verifier = MakeConfigurationVerifier(der);
    if (!verifier)
        return false;
    SigningKeyState& holder = SigningKeyHolder();
    std::lock_guard lock(holder.mutex);
    holder.bytes = der;
    holder.verifier = std::move(verifier);
    // These successes belong to the old key. They must go under the same lock as the swap, or
    // content signed for the old key would still pass under the new one.
    holder.verified.clear();
    return true;
}

std::optional<std::string> SignedConfigurationContent(const std::wstring& folder)
{
    std::optional<std::string> document;
    if (!ReadSignedFile(folder, kJsonFileName, document))
        return std::nullopt;
    // Hands on the text just read, so that the document is not read twice.
    return document ? SignedConfigurationContent(folder, *document) : std::nullopt;
}

std::optional<std::string> SignedConfigurationContent(const std::wstring& folder, const std::string& document)
{
    std::optional<std::string> disclaimer;
    std::optional<std::string> logo;
    std::optional<std::string> logo2x;
    // The document's size is tested here because a caller may pass text that did not come through
    // ReadSignedFile. An extra file that exists but cannot be read, or is too large, refuses the
    // whole configuration; it is not treated as absent.
    if (document.size() > kMaxJsonFileSize || !ReadSignedFile(folder, kDisclaimerFileName, disclaimer) ||
        !ReadSignedFile(folder, kLogoFileName, logo) || !ReadSignedFile(folder, kLogo2xFileName, logo2x))
        return std::nullopt;
    std::string message;
    // Only a reservation to save reallocations; a longer message would still be built correctly.
    message.reserve(document.size() + (disclaimer ? disclaimer->size() : 0) + (logo ? logo->size() : 0) +
                    (logo2x ? logo2x->size() : 0) + 96);
    AppendSignedFile(message, kJsonFileName, &document);
    AppendSignedFile(message, kDisclaimerFileName, disclaimer ? &*disclaimer : nullptr);
    AppendSignedFile(message, kLogoFileName, logo ? &*logo : nullptr);
    if (logo2x)
        AppendSignedFile(message, kLogo2xFileName, &*logo2x);
    return message;
}

bool VerifySignedContent(const std::string& content, const std::string& signature)
{
    SigningKeyState& holder = SigningKeyHolder();
    std::shared_ptr<const ConfigurationVerifier> verifier;
    const std::string digest = VerifiedDigest(content, signature);
    {
        // The lock covers just the copy of the pointer and the lookup. The slow RSA work below
        // runs without it, on the verifier copied here.
        std::lock_guard lock(holder.mutex);
        verifier = holder.verifier;
        if (holder.verified.count(digest))
            return true;
    }
    // An RSA signature is as long as the key's modulus, 256 bytes for a 2048-bit key, so any other
    // length is refused without a calculation.
    if (!verifier || signature.size() != verifier->SignatureLength())
        return false;
    bool valid = false;
    try {
        valid = verifier->VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(content.data()), content.size(),
                                        reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    if (valid) {
        // The key may have changed during the check. Comparing pointers is enough: each successful
        // SetConfigurationPublicKey makes a new verifier, and the local reference keeps the old
        // one alive, so its address cannot be reused.
        std::lock_guard lock(holder.mutex);
        // Only a verdict of the key still in use is kept.
        if (holder.verifier == verifier) {
            // A full set is emptied as a whole instead of tracking ages; the price is one more RSA
            // check for a pair that comes again.
            if (holder.verified.size() >= kMaxVerifiedDigests)
                holder.verified.clear();
            holder.verified.insert(digest);
        }
    }
    return valid;
}

// The files are read anew on every call, so a changed file changes the message. A folder that
// yields no content gives false.
bool VerifyConfigurationSignature(const std::wstring& folder, const std::string& signature)
{
    const std::optional<std::string> content = SignedConfigurationContent(folder);
    return content && VerifySignedContent(*content, signature);
}

} // namespace rdcustomizable
