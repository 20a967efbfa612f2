// The modal open panel of the choose dialog: folders, files or several files, the chosen paths
// given back in the panel's order with their characters in precomposed form (NFC). Main thread.
#pragma once

#include <deque>
#include <string>
#include <vector>

class QFileDialog;
#include <QStringList>

namespace rdgui {

// An empty queue when the user cancels.
std::deque<std::wstring> RunOpenPanel(bool chooseDirectories, bool chooseFiles, bool allowMultipleSelection,
                                      const std::wstring& initialDirectory);

// The panel's set-up: only the folder chooser's confirm button reads "IDS_SAVE"; an empty initial
// directory leaves the panel's own choice.
void ConfigureOpenPanel(QFileDialog& panel, bool chooseDirectories, bool chooseFiles, bool allowMultipleSelection,
                        const std::wstring& initialDirectory);
std::deque<std::wstring> PathsOfOpenPanel(const QStringList& chosen);

// The choose dialog's operations over the panel.
class ChooseDialog {
public:
    // The first chosen path, or the empty text.
    static std::wstring ChooseFolder(const std::wstring& startFolder);
    static std::wstring ChooseFile();
    static std::deque<std::wstring> ChooseFiles();
    // Appends the chosen paths in order; true when there was at least one.
    static bool ChooseFiles(std::vector<std::wstring>& into);
};

} // namespace rdgui
