// How the account server's login response fills the signed-in account's record, and which upgrade
// of the account's stored data it calls for. The receiver applies both on the main thread.
#pragma once

#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace rdbuddytypes {
struct tAccountProperties;
}

namespace rdgui {

struct LoginResponseParams {
    static constexpr uint8_t kAccountName = 4;
    static constexpr uint8_t kAccountId = 6;
    static constexpr uint8_t kSessionId = 22;
    static constexpr uint8_t kEMail = 23;
    static constexpr uint8_t kDisplayName = 33;
    static constexpr uint8_t kBlackList = 37;
    static constexpr uint8_t kOptions = 38;
    static constexpr uint8_t kCompanyName = 83;
    static constexpr uint8_t kCompanyRights = 84;
    static constexpr uint8_t kCompanyId = 95;
    static constexpr uint8_t kPictureUrl = 114;
    static constexpr uint8_t kAccountFlags = 202;
    static constexpr uint8_t kExtraValue209 = 209;
    static constexpr uint8_t kExtraValue210 = 210;
};

// The session's own fields (IDs, flags, e-mail, options, blocked entries) are replaced on every
// response, a missing or malformed one by 0 or empty; the account name, the company's fields, the
// two extra values and the picture keep their values when the response leaves them out. The
// display name falls back to the account name. The options object shared by the record's copies
// takes the server's mask, which leaves nothing of the user's to store.
void ApplyLoginResponse(const rdhelper::BCommand& response, rdbuddytypes::tAccountProperties& account);

// The client feature that lets a login upgrade the account's stored data.
inline constexpr uint32_t kFeatureAccountUpgrade = 0x80000;
// The account's flag that asks for a new upgrade; without it, an account whose data is not yet
// under group keys continues the upgrade with the password.
inline constexpr uint32_t kAccountFlagStartUpgrade = 1u << 1;

enum class AccountUpgradeKind { None, WithoutPassword, WithPassword };
AccountUpgradeKind ChooseAccountUpgrade(uint32_t clientFeatures, uint32_t accountFlags);

} // namespace rdgui
