#include "ui/qt/kit/SaveFilePanel.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace rdgui {

namespace {

QString FromWide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

} // namespace

QFileDialog* CreateSaveFilePanel(const std::wstring& fileName, const std::wstring& folder,
                                 const std::vector<std::wstring>& allowedTypes, QWidget* parent)
{
    auto* panel = new QFileDialog(parent, QString::fromUtf8(kSaveFilePanelTitle));
    // Qt's own dialog: the same on every desktop, and one that a test display can show.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    panel->setLabelText(QFileDialog::LookIn, QObject::tr("Folder:"));
    panel->setLabelText(QFileDialog::FileName, QObject::tr("Name:"));
    panel->setLabelText(QFileDialog::FileType, QObject::tr("Type:"));
    panel->setLabelText(QFileDialog::Accept, QObject::tr("Save"));
    panel->setLabelText(QFileDialog::Reject, QObject::tr("Cancel"));
    if (!folder.empty())
        panel->setDirectory(FromWide(folder));
    if (!allowedTypes.empty()) {
        QStringList patterns;
        for (const std::wstring& type : allowedTypes)
            patterns << QStringLiteral("*.") + FromWide(type);
        panel->setNameFilter(QObject::tr("Files of the allowed types (%1)").arg(patterns.join(QLatin1Char(' '))));
        panel->setDefaultSuffix(FromWide(allowedTypes.front()));
    }
    if (!fileName.empty())
        panel->selectFile(FromWide(fileName));
    return panel;
}

bool ShowSaveFilePanel(std::wstring& fileName, const std::wstring& folder, const std::vector<std::wstring>& allowedTypes,
                       QWidget* parent)
{
    QFileDialog* panel = CreateSaveFilePanel(fileName, folder, allowedTypes, parent);
    const bool confirmed = panel->exec() == QDialog::Accepted && !panel->selectedFiles().isEmpty();
    if (confirmed)
        fileName = QDir::toNativeSeparators(panel->selectedFiles().front()).toStdWString();
    delete panel;
    return confirmed;
}

} // namespace rdgui
