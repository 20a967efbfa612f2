// The choose dialog's open panel offscreen: only the folder chooser's confirm button is relabelled,
// an empty initial directory leaves the panel's own, chosen paths come back in order and in
// precomposed form, and a cancel gives nothing and leaves the caller's list alone.
#include "ui/qt/kit/OpenPanelRunner.h"

#include "support/ScratchFolder.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <fstream>

namespace openpanelrunnertest {
namespace {

TEST(OpenPanelRunnerTest, OnlyTheFolderChooserIsRelabelledAndAnEmptyStartKeepsThePanelsDirectory)
{
    rdtest::EnsureApplication();
    rdtest::ScratchFolder scratch;
    struct Case {
        bool directories, files, multiple;
        bool relabelled;
        QFileDialog::FileMode mode;
    };
    for (const Case c : {Case{true, false, false, true, QFileDialog::Directory},
                         Case{true, false, true, false, QFileDialog::Directory},
                         Case{false, true, false, false, QFileDialog::ExistingFile},
                         Case{false, true, true, false, QFileDialog::ExistingFiles}}) {
        SCOPED_TRACE(testing::Message() << c.directories << c.files << c.multiple);
        QFileDialog panel;
        panel.setOption(QFileDialog::DontUseNativeDialog);
        const QString ownDirectory = panel.directory().absolutePath();
        rdgui::ConfigureOpenPanel(panel, c.directories, c.files, c.multiple, {});
        // The panel's own label otherwise ("Open", "Choose").
        EXPECT_EQ(panel.labelText(QFileDialog::Accept) == QStringLiteral("Save"), c.relabelled);
        EXPECT_EQ(panel.fileMode(), c.mode);
        EXPECT_EQ(panel.directory().absolutePath(), ownDirectory);
    }
    QFileDialog panel;
    rdgui::ConfigureOpenPanel(panel, true, false, false, scratch.Path().wstring());
    EXPECT_EQ(panel.directory().absolutePath(), QString::fromStdString(scratch.Path().string()));
}

TEST(OpenPanelRunnerTest, ChosenPathsComeInOrderPrecomposedAndACancelGivesNothing)
{
    rdtest::EnsureApplication();
    // "é" decomposed: e and the combining acute accent.
    const QString decomposed = QStringLiteral("/tmp/caf") + QChar('e') + QChar(0x0301) + QStringLiteral(".txt");
    const auto paths = rdgui::PathsOfOpenPanel({QStringLiteral("/tmp/b.txt"), decomposed, QStringLiteral("/tmp/a.txt")});
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], L"/tmp/b.txt");
    EXPECT_EQ(paths[1], L"/tmp/caf\u00e9.txt");
    EXPECT_EQ(paths[2], L"/tmp/a.txt");

    // The panel is cancelled as soon as it shows.
    std::vector<std::wstring> list{L"kept"};
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [] {
        if (auto* modal = QApplication::activeModalWidget())
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
    });
    canceller.start(5);
    EXPECT_FALSE(rdgui::ChooseDialog::ChooseFiles(list));
    EXPECT_EQ(list, std::vector<std::wstring>{L"kept"});
    EXPECT_EQ(rdgui::ChooseDialog::ChooseFile(), L"");
}

} // namespace
} // namespace openpanelrunnertest
