#include "core/ConfigurationText.h"

#include "core/TextConversion.h"
#include "crypto/StoredBytesAES.h"
#include "ipc/Base64.h"

namespace rdhelper {

std::wstring DecryptConfigurationText(const std::wstring& text)
{
    const std::string cipher = Base64Decode(WStringToUtf8(text));
    const auto length = static_cast<uint32_t>(cipher.size());
    const std::shared_ptr<uint8_t[]> plain =
        DecryptStoredBytes(reinterpret_cast<const uint8_t*>(cipher.data()), length, 0);
    if (!plain)
        return {};
    std::wstring result = Utf16BufferToWString(plain.get(), length, false);
    result.erase(result.find_last_not_of(L'\0') + 1);
    return result;
}

} // namespace rdhelper
