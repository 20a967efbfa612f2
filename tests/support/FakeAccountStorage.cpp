/*
 * Serves store and load requests from an in-memory map, so that client code can be tested without
 * a real server. Answer drives it: it filters by class, counts the request, lets a configured
 * fault take precedence, then checks the token through SignedBy and the parameters before it
 * touches an entry. Tests set up and inspect the same state from the side with AddAccount,
 * SetFault, Put, Get and RequestCount. The public methods lock m_lock, which is not recursive, so
 * the private helpers rely on the caller holding it.
 */
#include "support/FakeAccountStorage.h"

#include "crypto/AccountServiceToken.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoMAC.h"

#include <algorithm>
#include <cstring>

namespace rdtest {

namespace {

constexpr uint8_t kClass = 31;
constexpr uint8_t kTypeStore = 1;
constexpr uint8_t kTypeLoad = 3;
constexpr uint8_t kParamSignature = 1;
constexpr uint8_t kParamTokenData = 2;
constexpr uint8_t kParamScope = 3;
constexpr uint8_t kParamNamespace = 4;
constexpr uint8_t kParamKey = 5;
constexpr uint8_t kParamValue = 6;
constexpr uint8_t kParamExpectedVersion = 7;
// Answers number their parameters separately from requests: a value is parameter 6 in a store but
// parameter 2 in the answer to a load.
constexpr uint8_t kAnswerResult = 1;
constexpr uint8_t kAnswerValue = 2;
constexpr uint8_t kAnswerVersion = 3;
constexpr uint32_t kNoError = 0;
constexpr uint32_t kCommandParsingFailed = 2;
constexpr uint32_t kAccountAuthorizationError = 4;
constexpr uint32_t kKeyTooLarge = 5;
constexpr uint32_t kValueTooLarge = 6;
constexpr uint32_t kNoValueFound = 7;
constexpr uint32_t kVersionMismatch = 8;

rdhelper::ByteArrayTuple Tuple(const uint8_t* bytes, std::size_t size)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy(tuple.data.get(), bytes, size);
    return tuple;
}

} // namespace

void FakeAccountStorage::AddAccount(uint32_t accountId, std::vector<uint8_t> tokenSecret)
{
    std::lock_guard held(m_lock);
    // The map holds several secrets per account, so a further call adds one and the earlier ones
    // stay valid.
    m_secrets.emplace(accountId, std::move(tokenSecret));
}

void FakeAccountStorage::SetFault(const Fault& fault)
{
    std::lock_guard held(m_lock);
    m_faults.push_back(fault);
}

void FakeAccountStorage::ClearFaults()
{
    std::lock_guard held(m_lock);
    m_faults.clear();
}

// The token data is itself a serialized command that names the account. That ID is only a claim
// until the digest under one of the account's secrets equals the signature. Since 0 means "not
// signed", an account with ID 0 can never be served.
uint32_t FakeAccountStorage::SignedBy(const rdhelper::BCommand& request) const
{
    const rdhelper::ByteArrayTuple data = request.GetParam(kParamTokenData);
    const rdhelper::ByteArrayTuple signature = request.GetParam(kParamSignature);
    rdhelper::BCommand token;
    if (data.empty() || token.TryDeserialize(data.begin(), int32_t(data.length)) <= 0)
        return 0;
    const uint32_t accountId = token.GetParamU32(rdencrypt::AccountServiceToken::kParamAccountId).value;
    const auto [first, last] = m_secrets.equal_range(accountId);
    // Each session's token has its own secret, and the request does not say which applies, so they
    // are tried in turn.
    for (auto secret = first; secret != last; ++secret) {
        rdencrypt::CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<rdencrypt::CryptoKeyMAC>(
            rdhelper::ByteBuffer(secret->second.data(), uint32_t(secret->second.size()))));
        mac.Update(data);
        const rdhelper::ByteBuffer& tag = mac.GetDigest();
        // The lengths are compared first, so memcmp reads no further than either buffer goes.
        if (tag.GetLength() == signature.length &&
            std::memcmp(tag.GetData().get(), signature.begin(), signature.length) == 0)
            return accountId;
    }
    return 0;
}

FakeAccountStorage::Version FakeAccountStorage::NextVersion()
{
    Version version{};
    // The counter fills bytes 0 to 7 and the marker byte 15. On a little-endian machine the first
    // version is 01, fourteen zero bytes, A5. An all-zero version has to stay unused, because a
    // conditional store sends it to mean "no entry yet".
    const uint64_t number = m_nextVersion++;
    std::memcpy(version.data(), &number, sizeof(number));
    version[15] = 0xA5; // never all zero
    return version;
}

std::optional<rdhelper::BCommand> FakeAccountStorage::Answer(const rdhelper::BCommand& request)
{
    if (request.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != kClass)
        return std::nullopt;
    const uint8_t type = request.GetType();
    // An answer's type is the request's plus one: a store (1) is answered with 2, a load (3) with
    // 4.
    rdhelper::BCommand answer(uint8_t(type + 1), kClass);
    std::lock_guard held(m_lock);
    // Counted before faults and checks, so silenced and refused requests show up in RequestCount
    // too.
    ++m_counts[type];
    // The earliest fault set wins when several match. Faults come before the token check, so they
    // also hit unsigned requests.
    const auto fault = std::find_if(m_faults.begin(), m_faults.end(),
                                    [&](const Fault& f) { return f.type == 0 || f.type == type; });
    if (fault != m_faults.end()) {
        // Copied because the erase below invalidates the iterator, while the result is still
        // needed.
        const Fault applied = *fault;
        // A count of 0 means no limit, and testing it first keeps the decrement from wrapping.
        // With times = 2, two requests are hit and the second removes the fault.
        if (applied.times > 0 && --fault->times == 0)
            m_faults.erase(fault);
        if (applied.silent)
            return std::nullopt;
        answer.SetParamU32(kAnswerResult, applied.result);
        return answer;
    }
    const auto result = [&](uint32_t code) {
        answer.SetParamU32(kAnswerResult, code);
        return answer;
    };
    if (type != kTypeStore && type != kTypeLoad)
        return result(kCommandParsingFailed);
    const uint32_t accountId = SignedBy(request);
    if (accountId == 0)
        return result(kAccountAuthorizationError);
    const rdhelper::ByteArrayTuple area = request.GetParam(kParamNamespace);
    const rdhelper::ByteArrayTuple keyBytes = request.GetParam(kParamKey);
    // The exact lengths matter below: 16 bytes are copied into the namespace, and the scope is
    // read as a 32-bit number.
    if (area.length != 16 || request.GetParam(kParamScope).length != 4 || keyBytes.empty())
        return result(kCommandParsingFailed);
    if (keyBytes.length > kMaxKeyBytes)
        return result(kKeyTooLarge);
    Namespace ns{};
    std::memcpy(ns.data(), area.begin(), 16);
    // The account comes from the verified token, so a request can reach only the entries of the
    // account that signed it.
    const Address address{accountId, request.GetParamU32(kParamScope).value, ns, request.GetParamString(kParamKey).value};
    const auto stored = m_entries.find(address);
    if (type == kTypeLoad) {
        if (stored == m_entries.end())
            return result(kNoValueFound);
        answer.SetParamU32(kAnswerResult, kNoError);
        answer.SetParamBuffer(kAnswerValue, Tuple(stored->second.value.data(), stored->second.value.size()));
        answer.SetParamBuffer(kAnswerVersion, Tuple(stored->second.version.data(), 16));
        return answer;
    }
    const rdhelper::ByteArrayTuple value = request.GetParam(kParamValue);
    if (value.length > kMaxValueBytes)
        return result(kValueTooLarge);
    // Without an expected version the store overwrites whatever is there.
    if (request.HasParam(kParamExpectedVersion)) {
        const rdhelper::ByteArrayTuple expected = request.GetParam(kParamExpectedVersion);
        if (expected.length != 16)
            return result(kCommandParsingFailed);
        const Version none{};
        // A missing entry compares as all zero, so an all-zero expectation succeeds only if
        // nothing is stored, and any other expectation fails on a missing entry.
        const Version& current = stored == m_entries.end() ? none : stored->second.version;
        if (std::memcmp(current.data(), expected.begin(), 16) != 0)
            return result(kVersionMismatch);
    }
    m_entries[address] = {std::vector<uint8_t>(value.begin(), value.begin() + value.length), NextVersion()};
    return result(kNoError);
}

std::optional<FakeAccountStorage::Entry> FakeAccountStorage::Get(uint32_t accountId, uint32_t scope,
                                                                 const Namespace& area, const std::wstring& key) const
{
    std::lock_guard held(m_lock);
    const auto stored = m_entries.find({accountId, scope, area, key});
    // Returns a copy, which stays valid after the lock is released and the entry is overwritten.
    return stored == m_entries.end() ? std::nullopt : std::optional<Entry>(stored->second);
}

void FakeAccountStorage::Put(uint32_t accountId, uint32_t scope, const Namespace& area, const std::wstring& key,
                             std::vector<uint8_t> value)
{
    std::lock_guard held(m_lock);
    // Skips the token, size limits, faults and counts. The new version makes a client's
    // conditional store fail if it still expects the previous one.
    m_entries[{accountId, scope, area, key}] = {std::move(value), NextVersion()};
}

std::size_t FakeAccountStorage::RequestCount(uint8_t type) const
{
    std::lock_guard held(m_lock);
    const auto count = m_counts.find(type);
    return count == m_counts.end() ? 0 : count->second;
}

} // namespace rdtest
