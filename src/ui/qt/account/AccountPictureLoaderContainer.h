// One loaded account picture as a view gets it: the image with the edge length it was made for,
// whether it carries the account-picture border and whether it is only the placeholder. Setting
// either flag changes the image, so that a view shows the image as it is: each setting of the
// border adds it to the image held then (twice set, twice drawn), each setting of the placeholder
// installs a fresh placeholder; clearing a flag leaves the image as it is.
#pragma once

#include <QImage>

namespace rdgui {

class AccountPictureLoaderContainer {
public:
    AccountPictureLoaderContainer() = default;
    AccountPictureLoaderContainer(const QImage& image, int size, bool bordered = false);

    const QImage& image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }
    bool isBordered() const { return m_bordered; }
    void setBordered(bool bordered);
    bool isPlaceholder() const { return m_placeholder; }
    void setPlaceholder(bool placeholder);
    int size() const { return m_size; }
    void setSize(int size) { m_size = size; }

    // The placeholder of the size, with the border when the container is bordered.
    QImage placeholderImage() const;

private:
    QImage m_image;
    bool m_bordered = false;
    bool m_placeholder = false;
    int m_size = 0;
};

} // namespace rdgui
