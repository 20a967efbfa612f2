// The least video view: a window with one tile for the self view and one for each partner whose
// video arrives, each showing the newest picture. Its camera button is how the user at this
// computer starts and stops showing the own camera; the view only reports the click. The widget object hands it pictures through one
// hand-off per tile, so a slow window skips pictures instead of queueing them. Until a partner's
// video starts, its tile shows the partner's account picture where the session names the account.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>

class QGridLayout;
class QLabel;
class QToolButton;

namespace rdgui {

class AccountPictureInterface;

class QtVideoView : public QWidget {
    Q_OBJECT

public:
    // The tile of the own camera's pictures.
    static constexpr uint64_t kSelfView = 0;

    // The pictures' bridge defaults to the program's one.
    explicit QtVideoView(QWidget* parent = nullptr, AccountPictureInterface* pictures = nullptr);
    ~QtVideoView() override;

    void addTile(uint64_t participant);
    void removeTile(uint64_t participant);
    // Adds the tile when it is missing.
    void showImage(uint64_t participant, const QImage& image);
    // The partner's account, whose picture the tile shows until its video starts (and follows
    // while it waits); account 0 shows none.
    void setTilePerson(uint64_t participant, uint32_t accountId, const QString& pictureUrl);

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
    struct TilePicture;
    AccountPictureInterface* m_pictures;
    std::map<uint64_t, std::unique_ptr<TilePicture>> m_tilePictures;
};

} // namespace rdgui
