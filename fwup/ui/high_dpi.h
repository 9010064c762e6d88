// The interface on screens scaled above 100 %. Qt scales the whole window
// (its fixed 960 x 600 layout grows with the scale), and each picture is
// compiled in at 1x (":/about.png") and 2x (":/about@2x.png") so it stays
// sharp at 150 % and 200 %.
#pragma once

#include <QPixmap>
#include <QString>

namespace fwup {

// High-DPI scaling and pixmaps; call before the application object exists.
void set_high_dpi_attributes();

// The picture at `path` for the application's device pixel ratio; exactly the
// 1x file at 100 %.
QPixmap ui_picture(const QString& path);

} // namespace fwup
