/*
 * Loads bitmaps through one shared reader, which gives null for a path that is not a readable file
 * or does not decode.
 */
#include "ui/Picture.h"

#include <QFileInfo>
#include <QImageReader>

namespace rb {

Picture::Picture(QImage image) : m_image(std::move(image)) {}

namespace {
std::shared_ptr<Picture> read(const QString& path, const QByteArray& format)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return nullptr;
    QImageReader reader(path, format);
    // With no format named, the content decides and the file extension does not matter. For "png"
    // this stays off, as Qt would otherwise ignore the format asked for.
    reader.setDecideFormatFromContent(format.isEmpty());
    QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return std::make_shared<Picture>(std::move(image));
}
} // namespace

std::shared_ptr<Picture> Picture::Open(const QString& path) { return read(path, {}); }

std::shared_ptr<Picture> Picture::OpenPng(const QString& path) { return read(path, "png"); }

} // namespace rb
