#include "ui/qt/kit/QtDialogViews.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMessageBox.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace rdgui {

std::shared_ptr<rdshared::IMessageBox> QtDialogViews::CreateMessageBox() { return std::make_shared<QtMessageBox>(); }

std::optional<std::wstring> QtDialogViews::RunSavePanel(const std::wstring& defaultName, const std::wstring& directory,
                                                        const std::vector<std::wstring>& fileTypes)
{
    if (!CMainThreadCall::IsMainThread())
        return std::nullopt;
    QStringList patterns;
    for (const std::wstring& type : fileTypes)
        patterns << QStringLiteral("*.") + stringWithWString(type);
    const QString start = directory.empty() ? stringWithWString(defaultName)
                                            : QDir(stringWithWString(directory)).filePath(stringWithWString(defaultName));
    const QString chosen =
        QFileDialog::getSaveFileName(nullptr, QString(), start, patterns.isEmpty() ? QString() : patterns.join(' '));
    if (chosen.isEmpty())
        return std::nullopt;
    return wstringFrom(chosen);
}

} // namespace rdgui
