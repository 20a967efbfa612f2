// The least video view: a window with one tile for the self view and one for each partner whose
// video arrives, each showing the newest picture. Its camera button is how the user at this
// computer starts and stops showing the own camera; the view only reports the click. The widget object hands it pictures through one
// hand-off per tile, so a slow window skips pictures instead of queueing them.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <map>

class QGridLayout;
class QLabel;
class QToolButton;

namespace rdgui {

class QtVideoView : public QWidget {
    Q_OBJECT

public:
    // The tile of the own camera's pictures.
    static constexpr uint64_t kSelfView = 0;

    explicit QtVideoView(QWidget* parent = nullptr);

    void addTile(uint64_t participant);
    void removeTile(uint64_t participant);
    // Adds the tile when it is missing.
    void showImage(uint64_t participant, const QImage& image);

    QLabel* tile(uint64_t participant) const;
    QToolButton* closeButton() const { return m_close; }
    QToolButton* cameraButton() const { return m_camera; }
    // What the camera button offers follows whether the own camera runs.
    void setCameraRunning(bool running);
    // The camera's flags word: the self view says when no camera exists or it failed to start.
    void showCameraStatus(int32_t flags);
    // A playback shows no camera of this computer's: without the button.
    void setCameraChoice(bool offered);

signals:
    void closed();
    // The user clicked the camera button: `start` is true when the camera is to start.
    void cameraChosen(bool start);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void layoutTiles();

    QGridLayout* m_grid;
    QToolButton* m_close;
    QToolButton* m_camera;
    bool m_cameraRunning = false;
    std::map<uint64_t, QLabel*> m_tiles;
};

} // namespace rdgui
