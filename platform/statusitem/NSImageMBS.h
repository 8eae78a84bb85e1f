#pragma once
// An icon image for the status item, made from a picture and an optional mask.
#include <QImage>
#include <QIcon>

class NSImageMBS {
public:
    // image: the picture; mask: a grey-scale mask (black opaque, white transparent) that
    // replaces the picture's own transparency, or a null image to keep the picture as it is.
    explicit NSImageMBS(const QImage& image, const QImage& mask = QImage());

    // True when there is nothing to show (the picture could not be loaded).
    bool isNull() const { return m_image.isNull(); }
    const QImage& toImage() const { return m_image; }
    QIcon toIcon() const;

private:
    QImage m_image;
};
