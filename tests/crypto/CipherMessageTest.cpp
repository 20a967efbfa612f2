// Sealing a message as it is written: the same bytes as Encrypt of the whole, whatever the pieces.
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKeyAES.h"

#include "core/CException.h"
#include "support/CryptoFailure.h"

#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;

namespace {

std::string MessageBytes(const ByteBuffer& buffer)
{
    const auto* p = reinterpret_cast<const char*>(buffer.GetData().get());
    return p ? std::string(p, buffer.GetLength()) : std::string();
}

// A cipher whose every IV is the same, so that two encryptions can be compared byte for byte.
template <class Base>
class FixedIV : public Base {
public:
    using Base::Base;

protected:
    void DrawIV(uint8_t* iv, uint32_t length) const override { std::memset(iv, 0x42, length); }
};

// A generator that gives the same bytes as FixedIV.
class FixedSource : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override { std::memset(output, 0x42, size); }
};

// Writes the message in pieces of these lengths (the rest in one), then `extra` bytes more.
CipherSymetricAuthenticatedBase::MessageWriter Pieces(const std::string& message, std::vector<size_t> lengths,
                                                      size_t extra = 0)
{
    return [&message, lengths, extra](std::streambuf& out) {
        size_t done = 0;
        for (size_t length : lengths) {
            out.sputn(message.data() + done, std::streamsize(length));
            done += length;
        }
        out.sputn(message.data() + done, std::streamsize(message.size() - done));
        for (size_t i = 0; i < extra; ++i)
            out.sputc('x');
    };
}

template <class C>
void ExpectSameAsWholeMessage()
{
    FixedIV<C> cipher(std::make_shared<CryptoKeyAES>(false));
    std::string message(5000, 0);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = char(i * 7);
    const std::string whole = MessageBytes(cipher.Encrypt(ByteBuffer(message.data(), uint32_t(message.size()))));
    const uint32_t length = uint32_t(message.size());
    FixedSource source;
    // Short pieces gather, long ones pass straight through, and both meet at odd offsets.
    for (const std::vector<size_t>& lengths : std::vector<std::vector<size_t>>{
             {}, {1, 1, 3}, {2, 5, 4, 300, 1, 255, 256, 7}, {4000}, {100, 100, 100, 100}}) {
        EXPECT_EQ(MessageBytes(cipher.EncryptMessage(length, Pieces(message, lengths))), whole) << cipher.GetName();
        EXPECT_EQ(MessageBytes(cipher.EncryptMessage(length, Pieces(message, lengths), &source)), whole)
            << cipher.GetName();
    }
    const std::string opened = MessageBytes(cipher.Decrypt(cipher.EncryptMessage(length, Pieces(message, {17}))));
    EXPECT_EQ(opened, message) << cipher.GetName();
}

} // namespace

TEST(CipherMessageTest, PiecesSealAsTheWholeMessage)
{
    ExpectSameAsWholeMessage<CipherAESGCM>();
    ExpectSameAsWholeMessage<CipherAESCCM>();
    ExpectSameAsWholeMessage<CipherAESEAX>();
}

TEST(CipherMessageTest, AWriterThatMissesTheLengthFails)
{
    CipherAESGCM cipher(std::make_shared<CryptoKeyAES>(false));
    const std::string message(600, 'm');
    // Too few bytes, and more than announced (the surplus is refused, so the stream writes fail).
    const auto shortText = rdtest::CryptoFailureOf([&] { cipher.EncryptMessage(601, Pieces(message, {10})); });
    EXPECT_EQ(shortText.second, CipherSymetricAuthenticatedBase::kErrorBadInput);
    EXPECT_THROW(cipher.EncryptMessage(599,
                                       [&message](std::streambuf& out) {
                                           if (out.sputn(message.data(), 600) != 600)
                                               throw rdhelper::CException("write failed");
                                       }),
                 rdhelper::CException);
    // The empty message stays the empty buffer.
    EXPECT_EQ(cipher.EncryptMessage(0, Pieces("", {})).GetLength(), 0u);
}
