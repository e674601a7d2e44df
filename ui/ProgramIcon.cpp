/*
 * Picks the SVG icon when Qt can read SVG, otherwise the PNG.
 */
#include "ui/ProgramIcon.h"

#include <QImageReader>

QIcon ProgramIcon()
{
    if (QImageReader::supportedImageFormats().contains("svg"))
        return QIcon(QStringLiteral(":/KestravaPelorin.svg"));
    return QIcon(QStringLiteral(":/KestravaPelorin.png"));
}
