/*
 * Builds one ARGB32 picture, its transparency taken from a mask when one is given, and hands it
 * out as an icon; a null picture stays null and gives an empty icon.
 */
#include "statusitem/NSImageMBS.h"

#include <QPixmap>

NSImageMBS::NSImageMBS(const QImage& image, const QImage& mask)
{
    if (image.isNull())
        return;
    m_image = image.convertToFormat(QImage::Format_ARGB32);
    if (mask.isNull())
        return;
    const QImage m = mask.convertToFormat(QImage::Format_Grayscale8)
                         .scaled(m_image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    for (int y = 0; y < m_image.height(); ++y) {
        auto* px = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        const uchar* mk = m.constScanLine(y);
        for (int x = 0; x < m_image.width(); ++x) {
            // Black (0) gives alpha 255, white (255) gives 0, and a grey of 100 gives 155.
            const int alpha = 255 - mk[x];
            px[x] = qRgba(qRed(px[x]), qGreen(px[x]), qBlue(px[x]), alpha);
        }
    }
}

QIcon NSImageMBS::toIcon() const
{
    if (m_image.isNull())
        return QIcon();
    return QIcon(QPixmap::fromImage(m_image));
}
