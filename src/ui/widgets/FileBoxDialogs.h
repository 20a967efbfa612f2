// The dialogs the file box asks the interface for: files to share, a download folder, where to
// save a copy, and the sign-in before the cloud picker opens. The interface registers its own at
// start-up; tests register fakes. Main thread only.
#pragma once

#include "core/SharedInstance.h"

#include <deque>
#include <functional>
#include <string>

namespace rdgui {

class IFileBoxDialogs {
public:
    virtual ~IFileBoxDialogs() = default;
    // Several files, no folders; empty when the user cancelled.
    virtual std::deque<std::wstring> ChooseFiles() = 0;
    // A folder (the chooser that confirms with "IDS_SAVE"); empty when the user cancelled.
    virtual std::wstring ChooseFolder() = 0;
    // The path to save a copy at, proposing the name in the folder; empty when cancelled.
    virtual std::wstring ChooseSavePath(const std::wstring& name, const std::wstring& folder) = 0;
    // Shows the sign-in; done is called once, with whether the account signed in.
    virtual void RequestSignIn(std::function<void(bool signedIn)> done) = 0;
};

extern rdhelper::SharedInstance<IFileBoxDialogs> FileBoxDialogsInstance;

} // namespace rdgui
