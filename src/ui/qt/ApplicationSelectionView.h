// The content of an application-selection overlay: it covers its window and takes the pointer's
// moves; in selecting mode the user is picking the application under the pointer. Main thread.
#pragma once

#include <QWidget>

class QRect;

namespace rdgui {

class ApplicationSelectionView : public QWidget {
public:
    // frame: in the parent's coordinates; a new view is selecting.
    explicit ApplicationSelectionView(const QRect& frame, QWidget* parent = nullptr);

    void SetSelecting(bool selecting) { m_selecting = selecting; }
    bool IsSelecting() const { return m_selecting; }

private:
    bool m_selecting = true;
};

} // namespace rdgui
