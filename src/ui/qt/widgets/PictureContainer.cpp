#include "ui/qt/widgets/PictureContainer.h"

namespace rdgui {

PictureContainer::PictureContainer(std::shared_ptr<rdhelper::ByteArrayTuple> data, QImage image)
    : m_data(std::move(data)), m_image(std::move(image))
{
}

PictureContainer::PictureContainer(std::shared_ptr<const PictureContainer> source, QImage image)
    : m_source(std::move(source)), m_image(std::move(image))
{
}

std::shared_ptr<rdhelper::ByteArrayTuple> PictureContainer::GetData() const
{
    if (m_data)
        return m_data;
    return m_source ? m_source->GetData() : nullptr;
}

std::shared_ptr<PictureContainer> PictureContainer::CreateFromData(const std::shared_ptr<rdhelper::ByteArrayTuple>& data,
                                                                   uint32_t edge)
{
    if (!data || data->empty())
        return {};
    QImage image;
    if (!image.loadFromData(data->begin(), static_cast<int>(data->length)) || image.isNull())
        return {};
    if (edge != 0 && (image.width() != static_cast<int>(edge) || image.height() != static_cast<int>(edge)))
        image = image.scaled(static_cast<int>(edge), static_cast<int>(edge), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return std::make_shared<PictureContainer>(data, std::move(image));
}

} // namespace rdgui
