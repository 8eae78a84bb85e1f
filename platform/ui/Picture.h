#pragma once
// The framework's Picture: a bitmap that keeps its alpha channel (a PNG's transparency is the
// picture's mask).
#include <QImage>
#include <QPixmap>
#include <QString>
#include <memory>

namespace rb {

class Picture {
public:
    explicit Picture(QImage image);

    // The picture read from a file, or null when the file is missing or is not a picture.
    static std::shared_ptr<Picture> Open(const QString& path);
    // The same for PNG files only (the framework's PngImporter.OpenFromFile).
    static std::shared_ptr<Picture> OpenPng(const QString& path);

    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }
    bool HasAlpha() const { return m_image.hasAlphaChannel(); }
    const QImage& image() const { return m_image; }
    QPixmap pixmap() const { return QPixmap::fromImage(m_image); }

private:
    QImage m_image;
};

} // namespace rb
