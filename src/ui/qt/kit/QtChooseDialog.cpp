#include "ui/qt/kit/QtChooseDialog.h"

#include "ui/qt/kit/OpenPanelRunner.h"

namespace rdgui {

std::wstring QtChooseDialog::ChooseFolder(const std::wstring& startFolder) { return ChooseDialog::ChooseFolder(startFolder); }

std::wstring QtChooseDialog::ChooseFile() { return ChooseDialog::ChooseFile(); }

std::deque<std::wstring> QtChooseDialog::ChooseFiles() { return ChooseDialog::ChooseFiles(); }

bool QtChooseDialog::ChooseFiles(std::vector<std::wstring>& into) { return ChooseDialog::ChooseFiles(into); }

void QtChooseDialog::Register()
{
    RegisterChooseDialogMaker([] { return std::make_shared<QtChooseDialog>(); });
}

} // namespace rdgui
