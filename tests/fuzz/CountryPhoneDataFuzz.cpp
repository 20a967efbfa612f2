// Decodes arbitrary bytes as a conference dial-in entry. Nothing may throw or crash, and what was
// decoded must encode back to bytes that decode to the same entry.
#include "settings/CountryPhoneData.h"

#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > std::numeric_limits<uint32_t>::max())
        return 0;
    rdhelper::ByteArrayTuple input = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    if (size)
        std::memcpy(input.data.get(), data, size);
    const rdhelper::CountryPhoneData record = rdhelper::DeserializeCountryPhoneData(input);
    const rdhelper::ByteArrayTuple encoded = rdhelper::SerializeCountryPhoneData(record);
    if (!(rdhelper::DeserializeCountryPhoneData(encoded) == record))
        std::abort();
    // Every decoded character came from two input bytes, so the form cannot have grown beyond
    // the input and the fixed fields.
    if (encoded.length > size + 16)
        std::abort();
    return 0;
}
