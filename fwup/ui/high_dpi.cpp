#include "fwup/ui/high_dpi.h"

#include <QGuiApplication>
#include <QIcon>

namespace fwup {

void set_high_dpi_attributes()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#if defined(Q_OS_WIN)
    // Windows scales in steps of 25 %: 150 % stays 150 % instead of rounding
    // to 200 %, where the fixed-size window would not fit a 150 % laptop
    // screen. Elsewhere Qt rounds: an X11 screen without a DPI setting
    // reports its physical DPI, and 1.04 would blur every picture.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

QPixmap ui_picture(const QString& path)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    if (ratio <= 1.0)
        return QPixmap(path);
    qreal fileRatio = 1.0;
    // The "@2x" name gives the pixmap its device pixel ratio.
    QPixmap picture(qt_findAtNxFile(path, ratio, &fileRatio));
    if (picture.isNull() || qFuzzyCompare(picture.devicePixelRatioF(), ratio))
        return picture;
    // Between the steps (150 %): scaled smoothly here, not by the painter.
    const QSizeF logical = QSizeF(picture.size()) / picture.devicePixelRatioF();
    QPixmap scaled =
        picture.scaled((logical * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace fwup
