// Values named on the command line ("-Key value") for keys of a settings object, applied for this
// run only: nothing is stored, so the next run without them has the stored values again. Only
// numbers, booleans and texts can be given this way.
#pragma once

namespace rdplatform {
class UserDefaults;
}

namespace rdhelper {

class ISettings;

// Returns the number of keys applied.
int ApplyArgumentSettings(ISettings& settings, const rdplatform::UserDefaults& arguments);

} // namespace rdhelper
