/*
 * Seals strings for storage and opens them again, in a newer AES-GCM form and an older one. Both
 * encrypt the same plain bytes, made by UnitsWithZero and read back by StringOfUnits. The
 * overloads without a key get it from MachineKey, which reads or creates the key file; the keyed
 * ones do the actual work. Reading picks the form by the leading magic and can fall back to the
 * older one, while EncryptedData writes only the newer.
 */
#include "ui/kit/StringEncryption.h"

#include "core/Logging.h"
#include "crypto/RandomBytes.h"
#include "crypto/StoredBytesAES.h"
#include "platform/Paths.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdgui {

namespace {

rdhelper::ByteArrayTuple CopyOf(const uint8_t* bytes, std::size_t length)
{
    rdhelper::ByteArrayTuple copy = rdhelper::ByteArrayTuple::Allocate(uint32_t(length));
    if (length)
        std::memcpy(copy.data.get(), bytes, length);
    return copy;
}

// 4 bytes of magic and 12 of IV make 16; with the 16-byte tag, anything shorter than 32 bytes
// cannot be the newer form.
constexpr std::size_t kHeaderSize = sizeof(StringEncryption::kMagic) + StringEncryption::kIvSize;

std::vector<uint8_t> UnitsWithZero(const std::wstring& text)
{
    static_assert(sizeof(wchar_t) == 4, "the stored form holds 32-bit units");
    // The vector starts zeroed, so the extra unit at the end is the closing zero: "abc" becomes 4
    // units, 16 bytes, and an empty text still gives 4 bytes.
    std::vector<uint8_t> units((text.size() + 1) * 4, 0);
    std::memcpy(units.data(), text.data(), text.size() * 4);
    return units;
}

// The units up to the first zero unit; nothing without one.
std::optional<std::wstring> StringOfUnits(const uint8_t* units, std::size_t length)
{
    if (length % 4 != 0)
        return std::nullopt;
    std::wstring text;
    for (std::size_t at = 0; at + 4 <= length; at += 4) {
        uint32_t unit = 0;
        std::memcpy(&unit, units + at, 4);
        // Text behind an inner zero unit is dropped here, so a string holding one comes back
        // shorter than it was stored.
        if (unit == 0)
            return text;
        text.push_back(wchar_t(unit));
    }
    return std::nullopt;
}

bool ReadKeyFile(int fd, uint8_t (&key)[StringEncryption::kKeySize])
{
    struct stat status {};
    // Checked on the open descriptor rather than by path, so the file examined is the very one
    // read. It must be a regular file of this user with exactly the key's size.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        std::size_t(status.st_size) != StringEncryption::kKeySize)
        return false;
    // Only the user may read the key: a file opened to others since is closed to them again (on a
    // read-only file system it stays as it is, and still serves).
    if ((status.st_mode & 077) != 0)
        (void)fchmod(fd, status.st_mode & 0700);
    return pread(fd, key, sizeof(key), 0) == ssize_t(sizeof(key));
}

} // namespace

bool StringEncryption::MachineKey(uint8_t (&key)[kKeySize], const std::filesystem::path& folder)
{
    const std::filesystem::path where = folder.empty() ? rdplatform::Paths::UserDataFolder() : folder;
    std::error_code error;
    std::filesystem::create_directories(where, error);
    const std::filesystem::path path = where / kKeyFileName;
    // The key is written whole under a private name and then linked into place, so the key file is
    // never seen part-written, also after a crash: a half-made key file would be refused for good.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // O_NOFOLLOW makes a symbolic link at this path fail with an error other than ENOENT,
        // which ends the loop instead of creating a key.
        const int existing = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (existing >= 0) {
            const bool read = ReadKeyFile(existing, key);
            close(existing);
            if (read)
                return true;
            // A file that exists but does not qualify is left as it is and the call fails;
            // replacing it would make strings sealed under its key unreadable.
            break;
        }
        if (errno != ENOENT)
            break;
        // The draft lies in the same folder because a hard link cannot cross file systems.
        // mkostemp writes the chosen name into this string, which link and unlink then use.
        std::string draft = path.string() + ".XXXXXX";
        const int made = mkostemp(draft.data(), O_CLOEXEC);
        if (made < 0)
            break;
        rdencrypt::FillRandomBytes(key, sizeof(key));
        const bool written = fchmod(made, 0600) == 0 && write(made, key, sizeof(key)) == ssize_t(sizeof(key)) &&
                             fsync(made) == 0;
        close(made);
        // Unlike a rename, link fails with EEXIST when the name is taken, so of several processes
        // starting together the first key stays and the others adopt it.
        const bool placed = written && link(draft.c_str(), path.c_str()) == 0;
        // Saved before unlink, which may change errno. It has meaning only when link was tried,
        // hence the test of written first below.
        const int linkError = errno;
        unlink(draft.c_str());
        if (placed)
            return true;
        // Another process placed its key first: that one is read on the next pass.
        if (!written || linkError != EEXIST)
            break;
    }
    // A failed pass may have left an unplaced draft key in the array; it is cleared, and callers
    // must go by the return value.
    std::memset(key, 0, sizeof(key));
    RD_LOG(rdhelper::LogLevel::Error, L"StringEncryption: this computer's string key cannot be had");
    return false;
}

rdhelper::ByteArrayTuple StringEncryption::EncryptedData(const std::wstring& text)
{
    uint8_t key[kKeySize];
    if (!MachineKey(key))
        return {};
    rdhelper::ByteArrayTuple data = EncryptedData(text, key);
    std::memset(key, 0, sizeof(key));
    return data;
}

rdhelper::ByteArrayTuple StringEncryption::EncryptedData(const std::wstring& text, const uint8_t (&key)[kKeySize])
{
    const std::vector<uint8_t> plain = UnitsWithZero(text);
    uint8_t iv[kIvSize];
    // A fresh IV for each call: GCM must not use one twice under the same key. It also makes equal
    // texts give different results.
    rdencrypt::FillRandomBytes(iv, sizeof(iv));
    CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
    cipher.SetKeyWithIV(key, sizeof(key), iv, sizeof(iv));
    std::string sealed;
    // The source pumps everything through in its constructor and owns the filter and sink. The tag
    // lands behind the cipher text, so "abc" gives 16 + 16 + 16 = 48 bytes with the header.
    CryptoPP::StringSource(plain.data(), plain.size(), true,
                           new CryptoPP::AuthenticatedEncryptionFilter(cipher, new CryptoPP::StringSink(sealed), false,
                                                                       int(kTagSize)));
    std::string whole(kMagic, sizeof(kMagic));
    whole.append(reinterpret_cast<const char*>(iv), sizeof(iv));
    whole += sealed;
    return CopyOf(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
}

std::optional<std::wstring> StringEncryption::DecryptedString(const uint8_t* data, std::size_t length)
{
    if (length >= kHeaderSize + kTagSize && std::memcmp(data, kMagic, sizeof(kMagic)) == 0) {
        uint8_t key[kKeySize];
        if (MachineKey(key)) {
            std::optional<std::wstring> text = DecryptedString(data, length, key);
            std::memset(key, 0, sizeof(key));
            return text;
        }
    }
    static const uint8_t kNoKey[kKeySize] = {};
    return DecryptedString(data, length, kNoKey);
}

std::optional<std::wstring> StringEncryption::DecryptedString(const uint8_t* data, std::size_t length,
                                                              const uint8_t (&key)[kKeySize])
{
    if (!data || length == 0)
        return std::nullopt;
    if (length >= kHeaderSize + kTagSize && std::memcmp(data, kMagic, sizeof(kMagic)) == 0) {
        CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
        cipher.SetKeyWithIV(key, kKeySize, data + sizeof(kMagic), kIvSize);
        std::string plain;
        try {
            // The default flags expect the tag at the end and throw when it does not match, so
            // altered bytes reach the handler below.
            CryptoPP::StringSource(data + kHeaderSize, length - kHeaderSize, true,
                                   new CryptoPP::AuthenticatedDecryptionFilter(
                                       cipher, new CryptoPP::StringSink(plain),
                                       CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS, int(kTagSize)));
        } catch (const CryptoPP::Exception&) {
            plain.clear();
            // Not ours after all, or altered: perhaps an older form that happens to begin so.
            if (length % 16 != 0 || length > UINT32_MAX)
                return std::nullopt;
        }
        // Empty here mainly means a failed tag, as even an empty text seals 4 bytes. Such data
        // goes on to the older form.
        if (!plain.empty())
            return StringOfUnits(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    }
    // CBC data comes in whole 16-byte blocks, and the length must survive the cast to 32 bits
    // below.
    if (length % 16 != 0 || length > UINT32_MAX)
        return std::nullopt;
    const std::shared_ptr<uint8_t[]> plain = rdhelper::DecryptStoredBytes(data, uint32_t(length), 0);
    if (!plain)
        return std::nullopt;
    // Zero padding follows the zero unit; text past a 4-byte boundary cannot hold.
    return StringOfUnits(plain.get(), length);
}

rdhelper::ByteArrayTuple StringEncryption::LegacyEncryptedData(const std::wstring& text)
{
    const std::vector<uint8_t> plain = UnitsWithZero(text);
    uint32_t length = uint32_t(plain.size());
    const std::shared_ptr<uint8_t[]> cipher = rdhelper::EncryptStoredBytes(plain.data(), length, 0);
    if (!cipher)
        return {};
    return CopyOf(cipher.get(), length);
}

} // namespace rdgui
