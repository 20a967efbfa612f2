// Values named on the command line ("-Key value") for keys of a settings object, applied for this
// run only: nothing is stored, so the next run without them has the stored values again. Only
// numbers, booleans and texts can be given this way; a text that is no value of the key's kind is
// not applied, and the caller is told.
#pragma once

#include <functional>
#include <string>

namespace rdplatform {
class UserDefaults;
}

namespace rdhelper {

class ISettings;

// The key, the text given for it and why it was not applied.
using RejectedArgument = std::function<void(const std::string& key, const std::wstring& text, const std::string& why)>;

// Returns the number of keys applied.
int ApplyArgumentSettings(ISettings& settings, const rdplatform::UserDefaults& arguments,
                          const RejectedArgument& rejected = {});

} // namespace rdhelper
