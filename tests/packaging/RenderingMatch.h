#pragma once

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdlib>

// Qt chooses its drawing and pixel-conversion code by processor at run time,
// and the paths round differently: a rendering made on one machine and redrawn
// on another may be a level off on anti-aliased edges, which make up to a
// fifth of a small picture, and a PNG divides alpha out, rounding the colour
// of a nearly transparent pixel once more. So the pictures are compared as
// drawn (alpha premultiplied): a level of rounding passes anywhere; no channel
// of any pixel may be off by more than a few levels; and only a small share of
// the pixels may be off by more than one. A changed picture fails: a moved
// edge or another colour changes its pixels by far more, and a slight shift of
// a colour that is still within a few levels changes every pixel of that colour.
inline constexpr int RoundingLevels = 1;
inline constexpr int MaxChannelLevels = 3;
inline constexpr double MaxShareBeyondRounding = 0.05;

// Why a rendering does not match what its source draws; empty when it does.
inline QString renderingMismatch(const QImage &rendering, const QImage &drawn)
{
    if (rendering.size() != drawn.size())
        return QStringLiteral("%1 x %2 pixels, the source draws %3 x %4")
            .arg(rendering.width())
            .arg(rendering.height())
            .arg(drawn.width())
            .arg(drawn.height());
    const QImage a = rendering.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    qint64 beyondRounding = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = lineA[x];
            const QRgb q = lineB[x];
            const int levels = std::max({std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                         std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            if (levels > MaxChannelLevels)
                return QStringLiteral("pixel (%1, %2) is %3 levels off, at most %4 allowed")
                    .arg(x)
                    .arg(y)
                    .arg(levels)
                    .arg(MaxChannelLevels);
            beyondRounding += levels > RoundingLevels;
        }
    }
    const qint64 pixels = qint64(a.width()) * a.height();
    if (beyondRounding > MaxShareBeyondRounding * pixels)
        return QStringLiteral("%1 of %2 pixels are more than %3 level off, at most %4 % may be")
            .arg(beyondRounding)
            .arg(pixels)
            .arg(RoundingLevels)
            .arg(MaxShareBeyondRounding * 100);
    return {};
}
