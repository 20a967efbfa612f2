#include "crypto/RandomBytes.h"

#include "crypto/RDAutoSeededRandomPool.h"

namespace rdencrypt {

rdhelper::ByteArrayTuple CreateRandomBytes(uint32_t length)
{
    rdhelper::ByteArrayTuple buffer = rdhelper::ByteArrayTuple::Allocate(length);
    FillRandomBytes(buffer.data.get(), length);
    return buffer;
}

void FillRandomBytes(void* destination, size_t length)
{
    rdhelper::RDAutoSeededRandomPool pool(false, 32);
    if (length != 0)
        pool.GenerateBlock(static_cast<CryptoPP::byte*>(destination), length);
}

} // namespace rdencrypt
