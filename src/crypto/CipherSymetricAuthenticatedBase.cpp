/*
 * Seals and opens messages with AES in an authenticated Crypto++ mode. The encrypting calls meet
 * in one sealing routine, which lays out the buffer, fills the IV and lets a callback push the
 * message through the mode: either a whole buffer at once or a writer feeding a stream adapter.
 * Decryption walks the same layout backwards and releases the plaintext only after the tag has
 * verified. The concrete ciphers at the end supply just the mode object, which lives on the stack
 * for a single message. Crypto++ exceptions leave as CryptoException with a code telling a failed
 * tag from other errors.
 */
#include "crypto/CipherSymetricAuthenticatedBase.h"

#include "core/CException.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/RandomBytes.h"

#include <cryptopp/aes.h>
#include <cryptopp/ccm.h>
#include <cryptopp/eax.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>

#include <cstring>
#include <limits>
#include <streambuf>

namespace rdencrypt {

namespace {

using AuthenticatedMode = CryptoPP::AuthenticatedSymmetricCipher;

void WriteLE32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Each byte is widened to 32 unsigned bits before its shift; otherwise a top byte of 0x80 or more
// would be shifted into the sign bit of an int.
uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Being noreturn, this lets DecryptWithKey end in its catch block without a return value.
[[noreturn]] void Fail(const std::string& name, const char* what, const std::string& detail, int32_t code)
{
    throw CryptoException(name + ": " + what + ", error: \"" + detail + "\"", code);
}

// Runs what is written to it through the mode straight into the output. Short writes (headers,
// small values) gather first, so the mode sees few calls; long ones pass without a copy. Refuses
// (writes nothing of) a write that would overrun the announced length.
class ModeStream : public std::streambuf {
public:
    // The put area is the whole gather array, so pptr() - pbase() is the number of bytes waiting
    // and epptr() - pptr() the room left.
    ModeStream(CryptoPP::AuthenticatedSymmetricCipher& mode, uint8_t* out, uint32_t capacity)
        : m_mode(mode), m_out(out), m_capacity(capacity)
    {
        setp(m_gather, m_gather + sizeof m_gather);
    }

    // The number of bytes passed through, everything gathered included.
    uint32_t Finish()
    {
        // The destructor does not drain, so bytes still gathered reach the mode only through this
        // call; it must come before the tag is computed.
        Drain();
        return m_done;
    }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        if (count <= 0)
            return 0;
        // The room left is the capacity less what was processed and what is still gathered. With
        // capacity 100, nothing processed and 90 gathered, a write of 20 exceeds the remaining 10
        // and is refused whole. The check precedes any copying, so Process cannot run past the
        // output.
        if (uint64_t(count) > uint64_t(m_capacity - m_done) - uint64_t(pptr() - pbase()))
            return 0;
        if (count < std::streamsize(sizeof m_gather)) {
            // Draining empties all 256 bytes, and count is below 256 here, so the write fits
            // afterwards.
            if (count > epptr() - pptr())
                Drain();
            Gather(bytes, size_t(count));
            return count;
        }
        // A long write first completes the current block, so that the mode runs on whole blocks.
        size_t head = HeadToBlock();
        // The head is at most 15 bytes and count at least 256, so the head never exceeds the
        // write. If 250 bytes were processed and 240 are gathered, the position is 490, the head
        // is 6 and the 16 free bytes take it without draining first.
        if (std::streamsize(head) > epptr() - pptr()) {
            Drain();
            head = HeadToBlock();
        }
        Gather(bytes, head);
        Drain();
        // Everything gathered has just been drained, which keeps the bytes in order when the rest
        // bypasses the gather array.
        Process(bytes + head, uint32_t(count - std::streamsize(head)));
        return count;
    }

    // Reached for a single character when the put area is full; xsputn then drains and stores it.
    // An eof argument carries no byte and reports success without flushing.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    static constexpr size_t kBlock = 16;

    // Counts from the start of the message, gathered bytes included: at position 20 it gives 12,
    // at position 32 the outer remainder turns 16 into 0.
    size_t HeadToBlock() const { return (kBlock - (m_done + size_t(pptr() - pbase())) % kBlock) % kBlock; }
    void Gather(const char* bytes, size_t count)
    {
        std::memcpy(pptr(), bytes, count);
        pbump(int(count));
    }
    void Drain()
    {
        if (pptr() != pbase())
            Process(pbase(), uint32_t(pptr() - pbase()));
        // Resetting the put area moves pptr() back to the start, so the same bytes are not
        // processed twice.
        setp(m_gather, m_gather + sizeof m_gather);
    }
    void Process(const char* bytes, uint32_t count)
    {
        // m_done is both the count so far and the output offset, so each piece of output lands at
        // the position its input has in the message.
        m_mode.ProcessString(m_out + m_done, reinterpret_cast<const uint8_t*>(bytes), count);
        m_done += count;
    }

    CryptoPP::AuthenticatedSymmetricCipher& m_mode;
    uint8_t* const m_out;
    const uint32_t m_capacity;
    uint32_t m_done = 0;
    char m_gather[256];
};

} // namespace

CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase(std::shared_ptr<CryptoKey> key)
{
    // A null key, another key type and a failed cast all leave m_key empty and end in the same
    // exception, so the other methods can use m_key unchecked.
    if (key && key->GetKeyType() == KeyTypeAES)
        m_key = std::dynamic_pointer_cast<CryptoKeyAES>(std::move(key));
    if (!m_key)
        throw CryptoException("CipherSymetricAuthenticatedBase: Non AES key in AES crypto", kErrorCipher);
}

CipherSymetricAuthenticatedBase::~CipherSymetricAuthenticatedBase() = default;

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::Encrypt(const rdhelper::ByteBuffer& plaintext)
{
    return EncryptWithKey(plaintext, m_key->GetKeyBytes(), m_key->GetKeyLength());
}

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::Decrypt(const rdhelper::ByteBuffer& ciphertext)
{
    return DecryptWithKey(ciphertext, m_key->GetKeyBytes(), m_key->GetKeyLength());
}

void CipherSymetricAuthenticatedBase::DrawIV(uint8_t* iv, uint32_t length) const { FillRandomBytes(iv, length); }

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::EncryptWithKey(const rdhelper::ByteBuffer& plaintext,
                                                                     const uint8_t* key, uint32_t keyLength)
{
    const uint32_t length = plaintext.GetLength();
    return Seal(
        length,
        [&plaintext](CryptoPP::AuthenticatedSymmetricCipher& mode, uint8_t* out, uint32_t count) {
            mode.ProcessString(out, plaintext.GetData().get(), count);
        },
        key, keyLength, nullptr);
}

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::EncryptMessage(uint32_t length, const MessageWriter& write,
                                                                     CryptoPP::RandomNumberGenerator* ivSource)
{
    uint32_t written = 0;
    // For length 0 Seal returns before running the callback, so the writer is not called and
    // written stays 0, which matches.
    rdhelper::ByteBuffer sealed = Seal(
        length,
        [&write, &written](CryptoPP::AuthenticatedSymmetricCipher& mode, uint8_t* out, uint32_t capacity) {
            ModeStream stream(mode, out, capacity);
            write(stream);
            written = stream.Finish();
        },
        m_key->GetKeyBytes(), m_key->GetKeyLength(), ivSource);
    // The stream refuses overruns, so a difference here means too few bytes arrived. The sealed
    // buffer is then dropped by the exception.
    if (written != length)
        Fail(GetName(), "Error Encrypting plaintext", "message shorter than announced", kErrorBadInput);
    return sealed;
}

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::Seal(uint32_t length, const ModeRunner& run, const uint8_t* key,
                                                           uint32_t keyLength,
                                                           CryptoPP::RandomNumberGenerator* ivSource)
{
    if (length == 0)
        return {};
    const uint32_t ivLength = GetIVLength();
    // With a 12-byte IV and a 5-byte message the output has 37 bytes: the length word at 0, the IV
    // at 4, the encrypted bytes at 16 and the tag at 21.
    const uint32_t headerLength = kLengthWordSize + ivLength;
    // The whole message must still fit a buffer's 32-bit length.
    if (length > std::numeric_limits<uint32_t>::max() - headerLength - kTagLength)
        Fail(GetName(), "Error Encrypting plaintext", "plaintext too long", kErrorCipher);

    // Written in place, at its final size: the mode is driven directly rather than through
    // Crypto++'s filters, which add a buffered pass over the data. The IV is drawn outside the guard
    // below: a failing random source is not a cipher error.
    rdhelper::ByteBuffer output(headerLength + length + kTagLength);
    uint8_t* out = output.GetData().get();
    // The length word and the IV go into the output first, because the mode is later given its IV
    // from there.
    WriteLE32(out, ivLength);
    if (ivSource)
        ivSource->GenerateBlock(out + kLengthWordSize, ivLength);
    else
        DrawIV(out + kLengthWordSize, ivLength);
    // One reference in the closure keeps it inside the function object, without an allocation.
    const struct {
        const uint8_t* key;
        uint32_t keyLength, ivLength, length;
        uint8_t* out;
        const ModeRunner& run;
    } job{key, keyLength, ivLength, length, out, run};
    // Only Crypto++ exceptions are translated; one of another type thrown by a message writer
    // passes through unchanged.
    try {
        WithEncryption([&job](AuthenticatedMode& mode) {
            const uint32_t headerLength = kLengthWordSize + job.ivLength;
            mode.SetKeyWithIV(job.key, job.keyLength, job.out + kLengthWordSize, job.ivLength);
            // CCM authenticates the message length ahead of the data, so it has to know it before
            // the first byte. The first and last arguments say there is no additional data before
            // or after the message.
            if (mode.NeedsPrespecifiedDataLengths())
                mode.SpecifyDataLengths(0, job.length, 0);
            job.run(mode, job.out + headerLength, job.length);
            mode.TruncatedFinal(job.out + headerLength + job.length, kTagLength);
        });
    } catch (const CryptoPP::Exception& e) {
        Fail(GetName(), "Error Encrypting plaintext", e.what(), kErrorCipher);
    }
    return output;
}

rdhelper::ByteBuffer CipherSymetricAuthenticatedBase::DecryptWithKey(const rdhelper::ByteBuffer& ciphertext,
                                                                     const uint8_t* key, uint32_t keyLength)
{
    const uint32_t length = ciphertext.GetLength();
    if (length == 0)
        return {};
    const uint8_t* in = ciphertext.GetData().get();
    // Checked before the length word is read, so input of 1 to 3 bytes is not read past its end.
    if (length < kLengthWordSize)
        Fail(GetName(), "Invalid Ciphertext", "Ciphertext too short", kErrorBadInput);
    // The IV length is taken from the data, not from the cipher: the mode refuses what it cannot use.
    const uint32_t ivLength = ReadLE32(in);
    // Compared by subtraction because a sum could wrap: an IV length of 0xFFFFFFFF plus 4 would
    // become 3 and pass. The check above keeps the subtraction from going below zero.
    if (ivLength > length - kLengthWordSize)
        Fail(GetName(), "Invalid Ciphertext", "Ciphertext too short", kErrorBadInput);
    const uint32_t bodyLength = length - kLengthWordSize - ivLength;
    struct {
        const uint8_t* key;
        const uint8_t* in;
        uint32_t keyLength, ivLength, bodyLength, tagLengthToSubtract;
        rdhelper::ByteBuffer plaintext;
    } job{key, in, keyLength, ivLength, bodyLength, GetTagLength(), {}};
    try {
        WithDecryption([&job](AuthenticatedMode& mode) {
            // Setting the key and IV comes before the tag size check, so an unusable key or IV is
            // reported as a cipher error even when the body is also too short.
            mode.SetKeyWithIV(job.key, job.keyLength, job.in + kLengthWordSize, job.ivLength);
            // Without room for a whole tag there is nothing that could verify.
            if (job.bodyLength < kTagLength)
                throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
            if (mode.NeedsPrespecifiedDataLengths())
                mode.SpecifyDataLengths(0, job.bodyLength - job.tagLengthToSubtract, 0);
            // Cannot wrap, since shorter bodies were refused above. A body of 21 bytes holds 5 of
            // data and 16 of tag.
            const uint32_t plainLength = job.bodyLength - kTagLength;
            rdhelper::ByteBuffer plaintext(plainLength);
            const uint8_t* body = job.in + kLengthWordSize + job.ivLength;
            // The data is decrypted before its tag is checked, so it stays in this local buffer;
            // only the move after a successful check lets the caller see it.
            mode.ProcessString(plaintext.GetData().get(), body, plainLength);
            if (!mode.TruncatedVerify(body + plainLength, kTagLength))
                throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
            job.plaintext = std::move(plaintext);
        });
        return std::move(job.plaintext);
    } catch (const CryptoPP::Exception& e) {
        // The HashVerificationFailed exceptions thrown above carry this error type, so a missing
        // tag and a wrong tag both give kErrorVerification.
        if (e.GetErrorType() == CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED)
            Fail(GetName(), "Verification Failed!", e.what(), kErrorVerification);
        Fail(GetName(), "Error Decrypting ciphertext", e.what(), kErrorCipher);
    }
}

namespace {

// The mode is default-constructed without a key; the callback has to set key and IV before
// anything else.
template <class Mode>
void RunOn(const std::function<void(CryptoPP::AuthenticatedSymmetricCipher&)>& use)
{
    Mode mode;
    use(mode);
}

} // namespace

// CCM takes its tag length as a template argument; it must agree with GetTagLength, which
// DecryptWithKey subtracts when it announces the data length.
void CipherAESCCM::WithEncryption(const ModeUse& use) const
{
    RunOn<CryptoPP::CCM<CryptoPP::AES, kTagLength>::Encryption>(use);
}

void CipherAESCCM::WithDecryption(const ModeUse& use) const
{
    RunOn<CryptoPP::CCM<CryptoPP::AES, kTagLength>::Decryption>(use);
}

void CipherAESEAX::WithEncryption(const ModeUse& use) const
{
    RunOn<CryptoPP::EAX<CryptoPP::AES>::Encryption>(use);
}

void CipherAESEAX::WithDecryption(const ModeUse& use) const
{
    RunOn<CryptoPP::EAX<CryptoPP::AES>::Decryption>(use);
}

void CipherAESGCM::WithEncryption(const ModeUse& use) const
{
    RunOn<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Encryption>(use);
}

void CipherAESGCM::WithDecryption(const ModeUse& use) const
{
    RunOn<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Decryption>(use);
}

} // namespace rdencrypt
