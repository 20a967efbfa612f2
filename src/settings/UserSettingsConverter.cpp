#include "settings/UserSettingsConverter.h"

namespace rdshared {

UserSettingsConverter::UserSettingsConverter() = default;

} // namespace rdshared
