// The root of the contacts list. Until the list is built it holds nothing and only logs its
// creation and the attaching of its IPC handler.
#pragma once

#include <memory>

namespace rdgui {

class CBListRoot {
public:
    CBListRoot();

    // Gives the root the handler of buddy commands made on the process's IPC link.
    static void AttachIpcHandler(const std::shared_ptr<CBListRoot>& root);
};

} // namespace rdgui
