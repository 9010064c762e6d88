#include "fwup/ui/high_dpi.h"

#include <QGuiApplication>
#include <QIcon>

namespace fwup {

void set_high_dpi_attributes()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // 150 % stays 150 %: rounded to 200 % the fixed-size window would not fit
    // the screens that use 150 %.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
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
