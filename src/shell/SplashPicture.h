#pragma once

#include <QPixmap>
#include <QSize>

// The splash window's picture, drawn at run time: a flame over a detector's
// lens on a dark field. No image file is shipped.
namespace SplashPicture {

QPixmap draw(QSize size);

}  // namespace SplashPicture
