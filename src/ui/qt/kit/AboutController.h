// The about window: the version line, the date line below it and this computer's ID, read once
// when the window loads. Each choice of the menu entry makes a new controller that keeps itself
// while its window is open and goes when it closes. Main thread only.
#pragma once

#include "ui/kit/AboutWindowGeometry.h"
#include "ui/qt/kit/RDWindowController.h"

#include <QString>

class QLabel;

namespace rdgui {

class AboutController : public RDWindowController {
public:

    // The menu's action: a new window, shown; the controller lives until the window closes.
    static std::shared_ptr<AboutController> showAbout();

    bool scaleBackground() const override { return true; }

    const QString& version() const { return m_version; }
    const QString& date() const { return m_date; }
    const QString& rondelmarkID() const { return m_rondelmarkID; }
    const QString& serverID() const { return m_serverID; }
    bool hideUserID() const { return m_hideUserID; }
    bool hideServerID() const { return m_hideServerID; }

protected:
    std::unique_ptr<QWidget> makeWindow() override;
    void awakeFromNib() override;
    void windowWillClose() override;

private:
    QString m_version;
    QString m_date;
    QString m_rondelmarkID;
    QString m_serverID;
    bool m_hideUserID = false;
    bool m_hideServerID = false;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_dateLabel = nullptr;
    QLabel* m_idCaption = nullptr;
    QLabel* m_idLabel = nullptr;
    QLabel* m_serverIdCaption = nullptr;
    QLabel* m_serverIdLabel = nullptr;
};

} // namespace rdgui
