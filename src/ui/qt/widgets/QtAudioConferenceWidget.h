// The audio-conference widget with its Qt content: the widget's back end joined with the
// conference view. The model's changes reach the view's properties on the main thread; the
// view's buttons and choices go back to the widget. Main thread, apart from the model's signals.
#pragma once

#include "gui/widgets/AudioConferenceWidget.h"
#include "ui/qt/widgets/QtWidgetContent.h"

#include <QPointer>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <vector>

namespace rdmultimedia {
class AudioDevice;
}

namespace rdgui {

class QtAudioConferenceView;

class QtAudioConferenceWidget : public AudioConferenceWidget, public QtWidgetContent {
public:
    QtAudioConferenceWidget(const std::shared_ptr<IControl>& control, bool collapsed,
                            std::shared_ptr<AudioConferenceVoice> voice = {});
    ~QtAudioConferenceWidget() override;

    // Registers the class for the audio-conference type.
    static void Register();
    static void Unregister();

    QWidget* CreateContentWidget() override;
    // Main thread; null before the frame made it and after it went.
    QtAudioConferenceView* View() const { return m_view; }
    // Tests give the view devices of their own sound system; by default the view makes its own.
    void SetDevices(std::shared_ptr<rdmultimedia::AudioDevice> input, std::shared_ptr<rdmultimedia::AudioDevice> output);

    void WidgetExpansionStateChanged() override;

protected:
    DeviceState InputDevice() const override;
    DeviceState OutputDevice() const override;
    void SetInputMuted(bool muted) override;
    void SetOutputMuted(bool muted) override;
    void ShowMicrophoneState(AudioState state) override;
    void ShowSpeakerState(AudioState state) override;
    void ShowSessionNumber(const std::wstring& number) override;
    void ShowCountryNames(const std::vector<std::wstring>& names, int selected) override;
    void OpenConfigurationDialog() override;
    void CopyToClipboard(const std::wstring& text) override;

private:
    void BindModel();
    // Reads the model's values into the view's properties, on the main thread.
    void RefreshView();
    void PostRefresh();

    QPointer<QtAudioConferenceView> m_view;
    std::shared_ptr<rdmultimedia::AudioDevice> m_input;
    std::shared_ptr<rdmultimedia::AudioDevice> m_output;
    std::vector<boost::signals2::scoped_connection> m_viewConnections;
};

} // namespace rdgui
