// The interface's choose dialog: each operation runs the open panel once. Registered at start-up
// as the maker of CreateChooseDialog.
#pragma once

#include "ui/kit/IChooseDialog.h"

namespace rdgui {

class QtChooseDialog : public IChooseDialog {
public:
    std::wstring ChooseFolder(const std::wstring& startFolder) override;
    std::wstring ChooseFile() override;
    std::deque<std::wstring> ChooseFiles() override;
    bool ChooseFiles(std::vector<std::wstring>& into) override;

    static void Register();
};

} // namespace rdgui
