/*
 * Connects the conference back end to its Qt view in both directions. Model signals may arrive on
 * any thread; each posts a refresh to the main thread, where the model's current values are copied
 * into the view. Signals from the view are routed through a weak pointer to the back end's
 * methods, or straight to the audio driver when a device changes. The frame may delete the view at
 * any time, so m_view is a QPointer and the overrides that use the view test it first. Devices
 * given through SetDevices count only if they are set before CreateContentWidget runs.
 */
#include "ui/qt/widgets/QtAudioConferenceWidget.h"

#include "gui/widgets/WidgetClassRegistry.h"
#include "media/audio/AudioDevice.h"
#include "media/audio/CAudioDriver.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/widgets/QtAudioConferenceView.h"
#include "ui/qt/widgets/QtAudioConferenceWidgetRegistration.h"
#include "ui/qt/widgets/QtAudioPanel.h"
#include "ui/qt/widgets/QtConferenceConfigDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>

namespace rdgui {

QtAudioConferenceWidget::QtAudioConferenceWidget(const std::shared_ptr<IControl>& control, bool collapsed,
                                                 std::shared_ptr<AudioConferenceVoice> voice)
    : AudioConferenceWidget(control, collapsed, std::move(voice))
{
}

// The model's slots hold a bare this, so they are disconnected before any member is destroyed.
QtAudioConferenceWidget::~QtAudioConferenceWidget() { m_viewConnections.clear(); }

void QtAudioConferenceWidget::Register()
{
    // The factory ignores its second argument and passes no voice, so the base class receives the
    // constructor's empty default.
    WidgetClassRegistry::Instance().Register(kType, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<QtAudioConferenceWidget>(control, collapsed);
    });
}

void QtAudioConferenceWidget::Unregister() { WidgetClassRegistry::Instance().Unregister(kType); }

// The devices are read when CreateContentWidget makes a view; one already made keeps what it has.
// A null pointer on either side makes the audio panel create its own device for that direction.
void QtAudioConferenceWidget::SetDevices(std::shared_ptr<rdmultimedia::AudioDevice> input,
                                         std::shared_ptr<rdmultimedia::AudioDevice> output)
{
    m_input = std::move(input);
    m_output = std::move(output);
}

QWidget* QtAudioConferenceWidget::CreateContentWidget()
{
    auto* view = new QtAudioConferenceView(m_input, m_output);
    m_view = view;
    QtAudioPanel* panel = view->audioPanel();
    // The view's slots reach the widget weakly: the frame may outlive it.
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    // Wraps a call for use as a slot. The pointer is locked when the signal fires, which keeps the
    // widget alive for the length of the call, and the signal's arguments are passed on: none for
    // a click, one int for a chosen mode. Once the widget is gone the signal is dropped.
    const auto with = [weak](auto&& call) {
        return [weak, call](auto&&... arguments) {
            if (const auto self = std::static_pointer_cast<QtAudioConferenceWidget>(weak.lock()))
                call(*self, arguments...);
        };
    };
    QObject::connect(panel, &QtAudioPanel::microphoneClicked, view, with([](auto& self) { self.ToggleMicrophone(); }));
    QObject::connect(panel, &QtAudioPanel::speakerClicked, view, with([](auto& self) { self.ToggleSpeaker(); }));
    // The signal does not say which direction changed, so both identifiers are read afresh and
    // handed over together. The bare panel pointer is the sender itself, so it is valid whenever
    // this runs.
    QObject::connect(panel, &QtAudioPanel::audioDevicesChanged, view, [panel] {
        rdmultimedia::CAudioDriver::getInstance()->SetAudioDevices(
            rdmultimedia::AudioDeviceIdentifier(panel->inputDevice()->selectedDeviceUUID()),
            rdmultimedia::AudioDeviceIdentifier(panel->outputDevice()->selectedDeviceUUID()), 1);
    });
    QObject::connect(view, &QtAudioConferenceView::conferenceModeChosen, view,
                     with([](auto& self, int mainMode) { self.ChooseMainMode(mainMode); }));
    // Row 0 of the list is the prompt, so the model's index is one lower: row 3 selects index 2,
    // and the prompt gives -1, no country.
    QObject::connect(view->dialInPanel(), &QtDialInPanel::countrySelected, view,
                     with([](auto& self, int index) { self.GetModel()->SetSelectedIndex(index - 1); }));
    QObject::connect(view->dialInPanel(), &QtDialInPanel::acquireSessionNumberClicked, view, with([](auto& self) {
                         if (const auto& exchange = self.GetExchange())
                             exchange->AcquireSessionNumber(true);
                     }));
    // Connecting comes before the first read. A change that falls between the two posts another
    // refresh; in the reverse order it would be missed until the next change.
    BindModel();
    RefreshView();
    // A number that came before the view was made is shown; later ones come through ShowSessionNumber.
    if (GetModel()->HasSessionNumber())
        view->dialInPanel()->setSessionNumber(QString::fromStdWString(GetModel()->GetSessionNumber()));
    // Later changes come through WidgetExpansionStateChanged; this sets the starting state and,
    // for an expanded widget, starts the meter timer.
    panel->setExpanded(!IsCollapsed());
    return view;
}

// Clearing first keeps a second CreateContentWidget from doubling the connections. The five
// signals share one full refresh, so none has to carry its new value.
void QtAudioConferenceWidget::BindModel()
{
    m_viewConnections.clear();
    const auto& model = GetModel();
    m_viewConnections.emplace_back(model->ConnectModeChanged([this] { PostRefresh(); }));
    m_viewConnections.emplace_back(model->ConnectOrganizerChanged([this] { PostRefresh(); }));
    m_viewConnections.emplace_back(model->ConnectConferenceTextChanged([this] { PostRefresh(); }));
    m_viewConnections.emplace_back(model->ConnectPhoneNumberChanged([this] { PostRefresh(); }));
    m_viewConnections.emplace_back(model->ConnectPhoneCostChanged([this] { PostRefresh(); }));
}

// The posted call may run after the widget has gone, so it carries a weak pointer and not this. It
// reads the model when it runs: after three quick changes the first refresh may already show the
// final state, and the other two repeat it.
void QtAudioConferenceWidget::PostRefresh()
{
    // The model fires on any thread; the view changes on the main thread only.
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    CMainThreadCall::Post([weak] {
        if (const auto self = std::static_pointer_cast<QtAudioConferenceWidget>(weak.lock()))
            self->RefreshView();
    });
}

// Nothing here echoes back to the model: the view's setters do not emit conferenceModeChosen, and
// the labels have no listeners here. The session number and country list are not part of the
// refresh; they arrive through their own Show methods.
void QtAudioConferenceWidget::RefreshView()
{
    if (!m_view)
        return;
    const auto& model = GetModel();
    m_view->setOrganizer(model->IsOrganizer());
    m_view->setConferenceMode(model->GetMainMode());
    m_view->setConferenceExtendedMode(model->GetExtendedMode());
    m_view->setConferenceText(QString::fromStdWString(model->GetConferenceText()));
    m_view->dialInPanel()->setPhoneNumber(QString::fromStdWString(model->GetPhoneNumber()));
    m_view->dialInPanel()->setPhoneCost(QString::fromStdWString(model->GetPhoneCost()));
}

void QtAudioConferenceWidget::WidgetExpansionStateChanged()
{
    AudioConferenceWidget::WidgetExpansionStateChanged();
    if (m_view)
        m_view->audioPanel()->setExpanded(!IsCollapsed());
}

namespace conferencewidget {

// A missing device and a device without a selected identifier both count as absent and give a
// default DeviceState. A selected device that is muted gives {true, true}.
AudioConferenceWidget::DeviceState StateOf(const rdmultimedia::AudioDevice* device)
{
    if (!device || device->selectedDeviceUUID().empty())
        return {};
    return {true, device->selectedDeviceVolumeMute()};
}

} // namespace conferencewidget

using namespace conferencewidget;

AudioConferenceWidget::DeviceState QtAudioConferenceWidget::InputDevice() const
{
    return StateOf(m_view ? m_view->audioPanel()->inputDevice().get() : nullptr);
}

AudioConferenceWidget::DeviceState QtAudioConferenceWidget::OutputDevice() const
{
    return StateOf(m_view ? m_view->audioPanel()->outputDevice().get() : nullptr);
}

// Only the device is told. The panel's icon and label follow when the device reports the mute
// change or when ShowMicrophoneState is called.
void QtAudioConferenceWidget::SetInputMuted(bool muted)
{
    if (m_view)
        m_view->audioPanel()->inputDevice()->setVolumeMute(muted);
}

void QtAudioConferenceWidget::SetOutputMuted(bool muted)
{
    if (m_view)
        m_view->audioPanel()->outputDevice()->setVolumeMute(muted);
}

// The panel accepts the states 0 to 2 and ignores others.
void QtAudioConferenceWidget::ShowMicrophoneState(AudioState state)
{
    if (m_view)
        m_view->audioPanel()->setMicrophoneState(state);
}

void QtAudioConferenceWidget::ShowSpeakerState(AudioState state)
{
    if (m_view)
        m_view->audioPanel()->setSpeakerState(state);
}

void QtAudioConferenceWidget::ShowSessionNumber(const std::wstring& number)
{
    if (m_view)
        m_view->dialInPanel()->setSessionNumber(QString::fromStdWString(number));
}

void QtAudioConferenceWidget::ShowCountryNames(const std::vector<std::wstring>& names, int selected)
{
    if (!m_view)
        return;
    QStringList list;
    for (const auto& name : names)
        list << QString::fromStdWString(name);
    // The list goes in before the selection, since filling it resets the current row. The selected
    // value is used as a row of the shown list, without the shift by one that countrySelected
    // needs. Both setters are silent, so the model is not told of a choice.
    m_view->dialInPanel()->setCountryList(list);
    m_view->dialInPanel()->setSelectedIndex(selected);
}

void QtAudioConferenceWidget::OpenConfigurationDialog()
{
    // The dialog belongs to the view, if there is one, and goes with it; otherwise it deletes
    // itself on closing. show() returns at once, so the result arrives later through accepted.
    auto* dialog = new QtConferenceConfigDialog(m_view);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const auto& model = GetModel();
    dialog->setMainModeEnabled(false);
    dialog->setCustomText(QString::fromStdWString(model->GetCustomText()));
    dialog->setPhoneConferenceMode(model->GetPhoneMode());
    dialog->setMainConferenceMode(model->GetMainMode());
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    // Deletion on close is deferred to the event loop, so the dialog's fields can still be read
    // here. If the widget has gone by then, the entries are discarded.
    QObject::connect(dialog, &QDialog::accepted, dialog, [weak, dialog] {
        if (const auto self = std::static_pointer_cast<QtAudioConferenceWidget>(weak.lock()))
            self->ChangeConferenceConfiguration(dialog->mainConferenceMode(), dialog->phoneConferenceMode(),
                                                dialog->customText().toStdWString());
    });
    dialog->show();
}

void QtAudioConferenceWidget::CopyToClipboard(const std::wstring& text)
{
    QApplication::clipboard()->setText(QString::fromStdWString(text));
}

void RegisterQtAudioConferenceWidgets()
{
    QtAudioConferenceWidget::Register();
}

void UnregisterQtAudioConferenceWidgets()
{
    QtAudioConferenceWidget::Unregister();
}

} // namespace rdgui
