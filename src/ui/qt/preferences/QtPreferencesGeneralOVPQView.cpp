#include "ui/qt/preferences/QtPreferencesGeneralOVPQView.h"

#include "ui/preferences/PreferencesGeneralOVPQViewController.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace rdgui {

QtPreferencesGeneralOVPQView::QtPreferencesGeneralOVPQView(std::shared_ptr<PreferencesGeneralOVPQViewController> pane,
                                                           QWidget* parent)
    : QWidget(parent), m_pane(std::move(pane))
{
    setObjectName(QString::fromLatin1(m_pane->NibName().c_str()));
    m_logging = new QCheckBox(QStringLiteral("Write a log file"), this);
    m_showLogFiles = new QPushButton(QStringLiteral("Show log files"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_logging);
    layout->addWidget(m_showLogFiles, 0, Qt::AlignLeft);
    layout->addStretch();

    connect(m_logging, &QCheckBox::toggled, this,
            [property = m_pane->LoggingEnabledProperty()](bool on) { property->SetBoolValue(on); });
    connect(m_showLogFiles, &QPushButton::clicked, this, [this] { m_pane->ShowLogFiles(); });
    Refresh();
}

void QtPreferencesGeneralOVPQView::Refresh()
{
    const QSignalBlocker quiet(m_logging);
    m_logging->setChecked(m_pane->LoggingEnabledProperty()->BoolValue());
}

void QtPreferencesGeneralOVPQView::showEvent(QShowEvent* event)
{
    Refresh();
    QWidget::showEvent(event);
}

} // namespace rdgui
