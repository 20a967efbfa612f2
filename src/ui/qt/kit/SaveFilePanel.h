// Asks where to save a file: the session recorder when a recording is stored, the meeting file
// box when a shared file is saved. A save dialog, window-modal on the window given (application-
// modal without one), in terms of wide strings.
#pragma once

#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace rdgui {

// True when the person confirmed: `fileName` then holds the chosen file's full path (with the
// first allowed type's suffix when none was typed). False when cancelled: `fileName` stays.
// An empty folder starts in the dialog's own choice; an empty list allows every type.
bool ShowSaveFilePanel(std::wstring& fileName, const std::wstring& folder, const std::vector<std::wstring>& allowedTypes,
                       QWidget* parent = nullptr);

// The dialog ShowSaveFilePanel runs, set up but not shown (for tests that look at it).
QFileDialog* CreateSaveFilePanel(const std::wstring& fileName, const std::wstring& folder,
                                 const std::vector<std::wstring>& allowedTypes, QWidget* parent);

inline constexpr const char* kSaveFilePanelTitle = "Choose where to save the file.";

} // namespace rdgui
