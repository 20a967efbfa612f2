#include "ui/qt/kit/OpenPanelRunner.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QFileDialog>

namespace rdgui {

void ConfigureOpenPanel(QFileDialog& panel, bool chooseDirectories, bool chooseFiles, bool allowMultipleSelection,
                        const std::wstring& initialDirectory)
{
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    if (chooseDirectories && !chooseFiles && !allowMultipleSelection)
        panel.setLabelText(QFileDialog::Accept, stringWithWString(GetLocalizedWString(L"IDS_SAVE")));
    if (chooseDirectories && !chooseFiles) {
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        panel.setFileMode(allowMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!initialDirectory.empty())
        panel.setDirectory(stringWithWString(initialDirectory));
}

std::deque<std::wstring> PathsOfOpenPanel(const QStringList& chosen)
{
    std::deque<std::wstring> paths;
    for (const QString& path : chosen)
        paths.push_back(wstringFrom(path.normalized(QString::NormalizationForm_C)));
    return paths;
}

std::deque<std::wstring> RunOpenPanel(bool chooseDirectories, bool chooseFiles, bool allowMultipleSelection,
                                      const std::wstring& initialDirectory)
{
    QFileDialog panel;
    ConfigureOpenPanel(panel, chooseDirectories, chooseFiles, allowMultipleSelection, initialDirectory);
    if (panel.exec() != QDialog::Accepted)
        return {};
    return PathsOfOpenPanel(panel.selectedFiles());
}

std::wstring ChooseDialog::ChooseFolder(const std::wstring& startFolder)
{
    const auto paths = RunOpenPanel(true, false, false, startFolder);
    return paths.empty() ? std::wstring() : paths.front();
}

std::wstring ChooseDialog::ChooseFile()
{
    const auto paths = RunOpenPanel(false, true, false, {});
    return paths.empty() ? std::wstring() : paths.front();
}

std::deque<std::wstring> ChooseDialog::ChooseFiles()
{
    return RunOpenPanel(false, true, true, {});
}

bool ChooseDialog::ChooseFiles(std::vector<std::wstring>& into)
{
    auto paths = RunOpenPanel(false, true, true, {});
    const bool any = !paths.empty();
    while (!paths.empty()) {
        into.push_back(std::move(paths.front()));
        paths.pop_front();
    }
    return any;
}

} // namespace rdgui
