// The main window as the program draws it, offscreen: with given texts, the quick-support window
// with its header in the standard colours and images, and for a customised edition the header in
// the given custom appearance. The reference a screenshot of the running program is compared
// with (main_window_picture writes it to a file). Needs the Qt application object.
#pragma once

#include "ui/qt/shell/CustomConfigurationWrapper.h"
#include "ui/qt/shell/QtMainWindowView.h"
#include "ui/qt/shell/QtMainWindowViewAppearance.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

struct MainWindowTexts {
    std::wstring id = L"-";
    std::wstring password = L"-";
    std::wstring status;
    // The computer's connection state that the status line's image and indicator show (0 ready).
    int state = 0;
    // What the full edition's partner-ID field shows, without the focus.
    std::wstring partner;
};

// What a customised window with a configuration of these texts and logo file shows; colours
// given as "#rrggbb" replace the ones a configuration without colours gets.
inline rdgui::QtMainWindowViewAppearance CustomMainWindowAppearance(const std::string& title, const std::string& explanation,
                                                                    const std::string& logoFile,
                                                                    const std::string& textColor = {},
                                                                    const std::string& backgroundColor = {})
{
    rdgui::QtMainWindowViewAppearance appearance = rdgui::QtMainWindowViewAppearance::WithDefaultColors();
    appearance.title = QString::fromStdString(title);
    appearance.explanation = QString::fromStdString(explanation);
    // Loaded as the configuration's logo is, with its double-size file when there is one.
    appearance.logo = rdgui::CustomConfigurationWrapper::imageAtPath(QString::fromStdString(logoFile));
    if (!textColor.empty())
        appearance.textColor = QColor(QString::fromStdString(textColor));
    if (!backgroundColor.empty())
        appearance.backgroundColor = QColor(QString::fromStdString(backgroundColor));
    return appearance;
}

inline QImage DrawMainWindow(bool full, const MainWindowTexts& texts,
                             const std::optional<rdgui::QtMainWindowViewAppearance>& appearance = std::nullopt)
{
    const auto view = std::make_shared<rdgui::QtMainWindowView>(full);
    // The status line as the program's controller shows it.
    rdgui::MainWindowControllerBase controller(view, rdgui::QtMainWindowView::InterfaceServices());
    view->SetIdText(texts.id);
    view->SetPasswordText(texts.password);
    controller.ComplexStatusChanged(std::vector<std::wstring>{std::to_wstring(texts.state), texts.status});
    if (appearance)
        view->SetCustomAppearance(*appearance);
    if (auto* field = view->Widget()->findChild<QLineEdit*>(QStringLiteral("PartnerIdField")))
        field->setText(QString::fromStdWString(texts.partner));
    view->Show();
    QApplication::processEvents();
    // As after the person's Tab out of the typed field.
    if (!texts.partner.empty())
        if (auto* next = view->Widget()->findChild<QLineEdit*>(QStringLiteral("PartnerPasswordField"))) {
            next->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
        }
    return view->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB888);
}

} // namespace rdtest
