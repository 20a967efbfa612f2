// contacts_window_picture: draws the computers-and-contacts window offscreen over a list of the
// rows given and writes the picture, at the window's own size, to a PPM file, as the reference for
// a screenshot of the running program. Rows come in order; computers and contacts belong to the
// group named last before them.
//   contacts_window_picture --out FILE [--group NAME] [--computer NAME=online|offline]
//       [--contact NAME=online|offline] ...
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/qt/account/QtContactsWindow.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Splits at the last equals sign, so "a=b=online" gives the name "a=b" and online true; an empty
// name passes. Both outputs are written only on success, so a word without a known state leaves
// them as they were.
bool SplitState(const std::string& word, std::wstring& name, bool& online)
{
    const auto equals = word.rfind('=');
    if (equals == std::string::npos)
        return false;
    const std::string state = word.substr(equals + 1);
    if (state != "online" && state != "offline")
        return false;
    name = QString::fromStdString(word.substr(0, equals)).toStdWString();
    online = state == "online";
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt gets only the program's name, so it never sees the options parsed below. QApplication
    // keeps references to these two, so they must outlive it.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);

    rdtest::ScopedConfigFolders folders;
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    const auto root = std::make_shared<rdgui::CBListRoot>();
    rdgui::ListRootInstance.Set(root);
    // No contact has a picture in the reference: a cache of its own, which holds none.
    rdgui::AccountPictureInterface::sharedInstance().setSource(std::make_shared<rdtest::FakeAccountPictureSource>());
    root->SetLoggedInAccount(1, 0, 0, L"picture");

    std::string out;
    // Zero means no group yet. Computers and contacts share one counter, so a buddy number is
    // never used twice across the two kinds.
    uint32_t groupId = 0, buddyId = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Checked before the word is recognised, since each option takes a value: an unknown last
        // word is reported as lacking one.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "contacts_window_picture: %s needs a value\n", argv[i]);
            return 2;
        }
        const std::string value = argv[++i];
        std::wstring name;
        bool online = false;
        if (word == "--out") {
            out = value;
        } else if (word == "--group") {
            rdgui::tGroupRecord group;
            group.groupId = ++groupId;
            group.name = QString::fromStdString(value).toStdWString();
            root->AddGroup(group);
        } else if ((word == "--computer" || word == "--contact") && groupId != 0 && SplitState(value, name, online)) {
            rdgui::tBuddyRecord buddy;
            buddy.BuddyId = ++buddyId;
            buddy.GroupId = groupId;
            buddy.BuddyAlias = name;
            if (word == "--computer") {
                // The second row, if a computer, gets 100000002; as a contact's machine it would
                // get 200000002, so the two ranges stay apart.
                buddy.HalvornId = 100000000 + buddyId;
                root->AddBuddy(buddy);
                // The state refers to the row by its number, so the row is added first. An offline
                // row gets no state change.
                if (online) {
                    rdgui::CBListRoot::ComputerState state;
                    state.buddyId = buddyId;
                    state.state = rdgui::BListComputer::kStateOnline;
                    root->ChangeComputerState(state);
                }
            } else {
                buddy.AccountId = 1000 + buddyId;
                root->AddBuddy(buddy);
                // A contact is shown online through a machine of its own, which carries the
                // contact's number and is added before its state changes.
                if (online) {
                    rdgui::tMachineRecord machine;
                    machine.BuddyId = buddyId;
                    machine.HalvornId = 200000000 + buddyId;
                    machine.BuddySessionId = buddyId;
                    root->AddMachine(machine);
                    root->ChangeMachineState({buddyId, 1});
                }
            }
        } else {
            // Also reached by a computer or contact given before the first group, or with a state
            // other than online or offline.
            std::fprintf(stderr, "contacts_window_picture: unknown or misplaced argument %s %s\n", word.c_str(),
                         value.c_str());
            return 2;
        }
    }

    int status = 0;
    {
        // The inner scope destroys the window before the singletons are reset below.
        rdgui::QtContactsWindow window;
        window.Show();
        QApplication::processEvents();
        const QImage image = window.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB888);
        // A missing --out is noticed only here, after the drawing.
        if (out.empty() || !image.save(QString::fromStdString(out), "PPM")) {
            std::fprintf(stderr, "contacts_window_picture: cannot write %s\n", out.c_str());
            // Kept rather than returned, so that the resets still run after a failed write.
            status = 2;
        }
    }
    rdgui::ListRootInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
    return status;
}
