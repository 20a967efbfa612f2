// How widget code asks the user for a folder or for files without knowing the interface's
// toolkit: the interface registers its maker at start-up, and CreateChooseDialog gives a dialog
// object (none before a maker is registered). Each operation runs one modal panel on the calling
// (main) thread; a cancelled panel gives an empty result.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class IChooseDialog {
public:
    virtual ~IChooseDialog() = default;
    virtual std::wstring ChooseFolder(const std::wstring& startFolder) = 0;
    virtual std::wstring ChooseFile() = 0;
    virtual std::deque<std::wstring> ChooseFiles() = 0;
    // Appends the chosen files; true when at least one was chosen.
    virtual bool ChooseFiles(std::vector<std::wstring>& into) = 0;
};

using ChooseDialogMaker = std::function<std::shared_ptr<IChooseDialog>()>;
void RegisterChooseDialogMaker(ChooseDialogMaker maker);
std::shared_ptr<IChooseDialog> CreateChooseDialog();

} // namespace rdgui
