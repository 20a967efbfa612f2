#include "crypto/StoredDataMasterKeys.h"

#include <cryptopp/rsa.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace rdencrypt {

namespace {

// 1024-bit moduli (exponent 65537) of this deployment's master key pairs.
constexpr const char* kShippedModulus0 =
    "1091061499260639158177774253437302350309610124421133776453384145533084190442419228164415655595981399"
    "3539208781011930026499334598625817336762588849340423922737106402847859487136315323348863948718757778"
    "7213791857255423047663787670249698665989153264065596578861559302095940785309717786499867982115200496829710217";
constexpr const char* kShippedModulus1 =
    "1168204800330709492596102624314775299529865646105886133235538662894910742743541933046613176252371475"
    "1499343500428316243084013016125296263508808276418902389370962272068655371218934776422807835202879809"
    "2555334095344028767362765183986720302742825785347124800724734871195120199496755161226432219814581275256622543";

// A text of more digits cannot be a modulus of a size that any key of ours has.
constexpr size_t kMaximumDigits = 5000;

std::mutex& KeysMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::array<std::string, StoredDataMasterKeys::kCount>& Slots()
{
    static std::array<std::string, StoredDataMasterKeys::kCount> slots = {StoredDataMasterKeys::Default(0),
                                                                          StoredDataMasterKeys::Default(1)};
    return slots;
}

bool IsPublicModulus(const std::string& text)
{
    if (text.empty() || text.size() > kMaximumDigits || text.front() == '0')
        return false;
    // Crypto++ would skip any character that is no digit; such a text is a mistake, not a key.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const CryptoPP::Integer n(text.c_str());
    if (n.BitCount() < StoredDataMasterKeys::kMinimumModulusBits)
        return false;
    CryptoPP::RSAFunction key;
    key.Initialize(n, CryptoPP::Integer(StoredDataMasterKeys::kPublicExponent));
    return key.Validate(CryptoPP::NullRNG(), 1);
}

} // namespace

std::string StoredDataMasterKeys::Default(uint32_t index)
{
    switch (index) {
    case 0:
        return kShippedModulus0;
    case 1:
        return kShippedModulus1;
    default:
        return {};
    }
}

std::string StoredDataMasterKeys::Current(uint32_t index)
{
    if (index >= kCount)
        return {};
    std::lock_guard lock(KeysMutex());
    return Slots()[index];
}

bool StoredDataMasterKeys::SetCurrent(uint32_t index, const std::string& modulus)
{
    if (index >= kCount || !IsPublicModulus(modulus))
        return false;
    std::lock_guard lock(KeysMutex());
    Slots()[index] = modulus;
    return true;
}

} // namespace rdencrypt
