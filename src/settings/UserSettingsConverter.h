// The converter of the user settings: policy names that concern user properties, one-to-one
// names and structured documents (quality, access control, invitations, conference calls) that
// expand into several settings. The user settings hand it to their base at construction.
#pragma once

#include "settings/SettingsConverterBase.h"

namespace rdshared {

class UserSettingsConverter : public rdhelper::SettingsConverterBase {
public:
    UserSettingsConverter();
};

} // namespace rdshared
