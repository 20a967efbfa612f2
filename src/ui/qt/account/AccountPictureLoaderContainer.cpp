#include "ui/qt/account/AccountPictureLoaderContainer.h"

#include "ui/qt/account/AccountPictureImages.h"

namespace rdgui {

AccountPictureLoaderContainer::AccountPictureLoaderContainer(const QImage& image, int size, bool bordered)
    : m_image(image), m_size(size)
{
    setBordered(bordered);
}

void AccountPictureLoaderContainer::setBordered(bool bordered)
{
    m_bordered = bordered;
    if (bordered && !m_image.isNull())
        m_image = ImageByAddingAccountPictureBorder(m_image, m_size);
}

void AccountPictureLoaderContainer::setPlaceholder(bool placeholder)
{
    m_placeholder = placeholder;
    if (placeholder)
        m_image = placeholderImage();
}

QImage AccountPictureLoaderContainer::placeholderImage() const
{
    return m_bordered ? BorderedAccountPicturePlaceholder(m_size) : AccountPicturePlaceholder(m_size);
}

} // namespace rdgui
