// The view of the quick-support editions' general preferences pane: a check box bound to the
// logging preference and a button that asks for the log folder. The check box shows the stored
// value whenever the pane is shown and writes each change back at once.
#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;
class QPushButton;

namespace rdgui {

class PreferencesGeneralOVPQViewController;

class QtPreferencesGeneralOVPQView : public QWidget {
public:
    explicit QtPreferencesGeneralOVPQView(std::shared_ptr<PreferencesGeneralOVPQViewController> pane,
                                          QWidget* parent = nullptr);

    QCheckBox* LoggingCheckBox() const { return m_logging; }
    QPushButton* ShowLogFilesButton() const { return m_showLogFiles; }
    // Reads the stored preference into the check box.
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<PreferencesGeneralOVPQViewController> m_pane;
    QCheckBox* m_logging = nullptr;
    QPushButton* m_showLogFiles = nullptr;
};

} // namespace rdgui
