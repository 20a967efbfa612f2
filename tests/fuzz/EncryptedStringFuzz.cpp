// Reads arbitrary bytes as a stored encrypted string, of the newer form under a fixed key and of
// the older form under the settings' key. Whatever decodes is a string that encrypts and decodes
// to itself again, in both forms.
#include "core/CLogging.h"
#include "ui/kit/StringEncryption.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdgui::StringEncryption;
    static const uint8_t key[StringEncryption::kKeySize] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::optional<std::wstring> text = StringEncryption::DecryptedString(data, size, key);
    if (!text)
        return 0;
    const rdhelper::ByteArrayTuple again = StringEncryption::EncryptedData(*text, key);
    if (StringEncryption::DecryptedString(again.begin(), again.length, key) != text)
        std::abort();
    const rdhelper::ByteArrayTuple legacy = StringEncryption::LegacyEncryptedData(*text);
    if (StringEncryption::DecryptedString(legacy.begin(), legacy.length, key) != text)
        std::abort();
    return 0;
}
