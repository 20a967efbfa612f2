/*
 * Exercises a token command protected by HMAC-SHA-512 over its serialized bytes. One constructor
 * builds and signs a token from field values and a key; the other takes received data and a MAC,
 * and its token stays unverified until VerifyMac is given the right key. IsValid judges form alone
 * and IsVerified authenticity, so the tests check the two apart. The helpers recompute the MAC and
 * walk the bytes without the class under test, and TokenLike supplies commands that the signing
 * constructor cannot produce.
 */
#include "crypto/HmacProtectedCommand.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using rdencrypt::HmacProtectedCommand;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;

namespace {

// The length 17 counts the characters only, so the terminating NUL is not part of the key.
const ByteBuffer kKey("account key bytes", 17);

ByteBuffer ToBuffer(const rdhelper::ByteArrayTuple& tuple)
{
    return ByteBuffer(tuple.data, tuple.length, true);
}

// The MAC computed straight with Crypto++, apart from our MAC classes.
ByteBuffer ReferenceMac(const ByteBuffer& data, const ByteBuffer& key)
{
    CryptoPP::HMAC<CryptoPP::SHA512> hmac(key.GetData().get(), key.GetLength());
    // CalculateDigest writes the full 64-byte digest, so the buffer must have that size before the
    // call.
    ByteBuffer tag(CryptoPP::HMAC<CryptoPP::SHA512>::DIGESTSIZE);
    hmac.CalculateDigest(tag.GetData().get(), data.GetData().get(), data.GetLength());
    return tag;
}

// Walks the wire form: type, count, then (id, 4-byte length, bytes) entries.
std::vector<uint8_t> ParamIds(const ByteBuffer& data)
{
    const uint8_t* bytes = data.GetData().get();
    std::vector<uint8_t> ids;
    uint32_t pos = BCommand::HeaderSize;
    for (uint32_t i = 0; i < bytes[1]; ++i) {
        ids.push_back(bytes[pos]);
        // The length is little-endian: 10 00 00 00 means 16 bytes. The top byte is widened to
        // unsigned first, because shifting a value of 128 or more left by 24 would not fit an int.
        const uint32_t n = bytes[pos + 1] | bytes[pos + 2] << 8 | bytes[pos + 3] << 16 | uint32_t(bytes[pos + 4]) << 24;
        pos += BCommand::EntryHeaderSize + n;
    }
    // The walk has to end exactly at the end of the data; a wrong count or entry length leaves pos
    // short of it or past it.
    EXPECT_EQ(pos, data.GetLength());
    return ids;
}

// A command of the token's form, for cases the creating constructor cannot make.
BCommand TokenLike()
{
    // Ids 4, 6, 8 and 11 of a created token are left out. The form check accepts the command all
    // the same, and the broken cases further down build on that.
    BCommand command(HmacProtectedCommand::kCommandType, HmacProtectedCommand::kCommandClass);
    command.SetParamU32(1, 7);
    command.SetParamU32(2, 8);
    command.SetParamU32(3, 9);
    command.SetParamByteString(5, "AccountStorageProvider");
    return command;
}

} // namespace

TEST(HmacProtectedCommand, CreatedTokenHasTheWireLayoutAndAnHmacSha512OfItsData)
{
    // The arguments are not stored in id order: the first goes to param 2, the second to param 1
    // and the third to param 3. Three different values make a swap visible.
    const HmacProtectedCommand token(0x01020304, 55, 66, "AccountStorageProvider", kKey);
    const ByteBuffer& data = token.GetData();
    ASSERT_FALSE(data.IsEmpty());
    EXPECT_EQ(data.GetData()[0], 11);
    // Id 10 is missing from a created token, which is why GetParameter10 reads 0 below.
    EXPECT_EQ(ParamIds(data), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 8, 11, 254}));

    const BCommand inner = BCommand::FromBuffer(data.GetTuple());
    EXPECT_EQ(inner.GetParamU32(1).value, 55u);
    EXPECT_EQ(inner.GetParamU32(2).value, 0x01020304u);
    EXPECT_EQ(inner.GetParamU32(3).value, 66u);
    EXPECT_EQ(inner.GetParam(4).length, 16u);
    EXPECT_EQ(inner.GetParamU8(6).length, 1u);
    EXPECT_EQ(inner.GetParamU8(8).length, 1u);
    EXPECT_EQ(inner.GetParamU32(11).value, 1u);
    EXPECT_EQ(inner.GetParamU8(254).value, 26);

    // The MAC covers the whole serialized buffer, type and count bytes included.
    EXPECT_EQ(token.GetMac(), ReferenceMac(data, kKey));
    EXPECT_TRUE(token.IsValid());
    // A token made with the key counts as verified without a call to VerifyMac.
    EXPECT_TRUE(token.IsVerified());
    EXPECT_EQ(token.GetAccountId(), 0x01020304u);
    EXPECT_EQ(token.GetServiceName(), "AccountStorageProvider");
    EXPECT_EQ(token.GetParameter10(), 0u);
}

TEST(HmacProtectedCommand, EveryTokenGetsItsOwnNonce)
{
    const HmacProtectedCommand a(1, 2, 3, "svc", kKey);
    const HmacProtectedCommand b(1, 2, 3, "svc", kKey);
    // Param 4 holds the 16-byte nonce. The arguments are equal, so the nonce makes the data
    // differ, and the MAC over that data differs with it.
    EXPECT_NE(a.GetCommand().GetParam(4), b.GetCommand().GetParam(4));
    EXPECT_NE(a.GetData(), b.GetData());
    EXPECT_NE(a.GetMac(), b.GetMac());
}

TEST(HmacProtectedCommand, WithoutAccountIdTheAccountParamsAreAbsentAndTheTokenInvalid)
{
    const HmacProtectedCommand token(0, 2, 3, "svc", kKey);
    // An account id of 0 drops two entries, 2 and 11, compared with the full list of a created
    // token.
    EXPECT_EQ(ParamIds(token.GetData()), (std::vector<uint8_t>{1, 3, 4, 5, 6, 8, 254}));
    EXPECT_FALSE(token.IsValid());
}

TEST(HmacProtectedCommand, ReceivedTokenIsUnverifiedUntilItsMacMatches)
{
    const HmacProtectedCommand made(9, 2, 3, "svc", kKey);
    HmacProtectedCommand received(made.GetData(), made.GetMac());
    EXPECT_TRUE(received.IsValid());
    EXPECT_FALSE(received.IsVerified());
    EXPECT_EQ(received.GetAccountId(), 9u);

    // A failed check must leave the token unverified, yet not spoil it for a later check with the
    // right key.
    EXPECT_FALSE(received.VerifyMac(ByteBuffer("other key", 9)));
    EXPECT_FALSE(received.IsVerified());
    EXPECT_TRUE(received.VerifyMac(kKey));
    EXPECT_TRUE(received.IsVerified());

    ByteBuffer flipped(made.GetMac(), false);
    // Byte 63 is the last of the tag, so a comparison that stopped early would miss this change.
    flipped.GetData()[63] ^= 1;
    HmacProtectedCommand tampered(made.GetData(), flipped);
    EXPECT_TRUE(tampered.IsValid());
    EXPECT_FALSE(tampered.VerifyMac(kKey));

    // The first 32 bytes of the right MAC must not pass: a matching prefix is not a match.
    HmacProtectedCommand truncated(made.GetData(), ByteBuffer(made.GetMac().GetData().get(), 32));
    EXPECT_FALSE(truncated.VerifyMac(kKey));
    HmacProtectedCommand noMac(made.GetData(), ByteBuffer());
    EXPECT_FALSE(noMac.VerifyMac(kKey));
    EXPECT_FALSE(noMac.IsVerified());
}

TEST(HmacProtectedCommand, FormCheckRefusesEveryBrokenPart)
{
    const HmacProtectedCommand made(9, 2, 3, "svc", kKey);
    // This MAC belongs to another token than the commands built below. The form check does not
    // compare it, so the mismatch cannot be what makes a case fail.
    const ByteBuffer mac = made.GetMac();
    // The last entry is the one-byte class, so cutting one byte leaves its declared length running
    // past the end.
    const ByteBuffer shortData(made.GetData().GetData().get(), made.GetData().GetLength() - 1);
    const auto withCommand = [&](const std::function<void(BCommand&)>& change) {
        BCommand command = TokenLike();
        change(command);
        return HmacProtectedCommand(ToBuffer(command.Serialize()), mac);
    };
    // The unchanged command passes, which ties each failure built from it to the one change made.
    ASSERT_TRUE(withCommand([](BCommand&) {}).IsValid());

    const std::vector<std::pair<const char*, HmacProtectedCommand>> cases = {
        {"trailing byte", HmacProtectedCommand(made.GetData() + ByteBuffer("x", 1), mac)},
        {"truncated data", HmacProtectedCommand(shortData, mac)},
        {"empty data", HmacProtectedCommand(ByteBuffer(), mac)},
        {"empty MAC", HmacProtectedCommand(made.GetData(), ByteBuffer())},
        {"empty service name", HmacProtectedCommand(0x01, 2, 3, "", kKey)},
        {"client 0", HmacProtectedCommand(1, 0, 3, "svc", kKey)},
        {"third value 0", HmacProtectedCommand(1, 2, 0, "svc", kKey)},
        {"class 25", withCommand([](BCommand& c) { c.SetParamU8(254, 25); })},
        {"class missing", withCommand([](BCommand& c) {
             // Rebuilding from the four other params yields a command that has no entry 254 at
             // all, rather than one with a wrong value.
             BCommand bare(HmacProtectedCommand::kCommandType);
             for (const uint8_t id : {1, 2, 3, 5})
                 bare.SetParamBuffer(id, c.GetParam(id));
             c = bare;
         })},
        {"type 12", withCommand([](BCommand& c) { c.SetType(12); })},
        {"client of 2 bytes", withCommand([](BCommand& c) { c.SetParamU16(1, 7); })},
    };
    for (const auto& [name, token] : cases)
        EXPECT_FALSE(token.IsValid()) << name;
    // Index 0 is the trailing byte case, so that entry has to stay first in the list.
    EXPECT_TRUE(cases[0].second.GetCommand().GetParam(5).empty()) << "a token with a tail keeps no inner command";
}

TEST(HmacProtectedCommand, ClaimsOfOddWidthReadAsZero)
{
    BCommand command = TokenLike();
    // The value 8 is stored in two bytes where four are expected; the getter answers 0, not 8.
    command.SetParamU16(2, 8);
    command.SetParamU32(10, 0xAABBCCDD);
    const HmacProtectedCommand token(ToBuffer(command.Serialize()), ByteBuffer("m", 1));
    EXPECT_EQ(token.GetAccountId(), 0u);
    EXPECT_EQ(token.GetParameter10(), 0xAABBCCDDu);
    EXPECT_FALSE(token.IsValid());
}
