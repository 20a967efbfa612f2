#include "crypto/HashHandle.h"

#include "core/TextConversion.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>

namespace rdhelper {

void HashHandleDeleter::operator()(CryptoPP::Weak1::MD5* hash) const { delete hash; }

HashHandle CreateMD5() { return HashHandle(new CryptoPP::Weak1::MD5); }

HashHandle HashClone(const HashHandle& handle) { return HashHandle(new CryptoPP::Weak1::MD5(*handle)); }

bool HashUpdate(const HashHandle& handle, const void* data, uint32_t length)
{
    if (length == 0)
        return false;
    handle->Update(static_cast<const uint8_t*>(data), length);
    return true;
}

bool HashUpdateString(const HashHandle& handle, const std::wstring& text)
{
    const ByteArrayTuple bytes = WStringToUtf16Buffer(text, false);
    return HashUpdate(handle, bytes.data.get(), bytes.length);
}

std::shared_ptr<uint8_t[]> HashFinal(const HashHandle& handle, uint32_t& length)
{
    auto digest = std::make_shared_for_overwrite<uint8_t[]>(kMD5DigestLength);
    handle->Final(digest.get());
    length = kMD5DigestLength;
    return digest;
}

bool HashVerifyDigest(const HashHandle& handle, const ByteBuffer& expected)
{
    uint32_t length = 0;
    const std::shared_ptr<uint8_t[]> digest = HashFinal(handle, length);
    return expected.GetLength() == length && CryptoPP::VerifyBufsEqual(digest.get(), expected.GetData().get(), length);
}

} // namespace rdhelper
