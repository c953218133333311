#include "WindowPrinter.h"

#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>
#include <algorithm>

namespace WindowPrinter {

bool printWithDialog(QWidget& window, QPrinter& printer, QWidget* dialogParent) {
  int copies = 0;
  {
    QPrintDialog dialog(&printer, dialogParent);
    // The page range is offered but an image of one window has one page.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (dialog.exec() != QDialog::Accepted) return false;
    copies = printer.copyCount();
  }
  // Taken after the dialog has gone, so that it is not in the picture.
  const QPixmap image = window.grab();
  return printCopies(image, printer, copies, window.logicalDpiX());
}

bool printCopies(const QPixmap& image, QPrinter& printer, int copies, double sourceDpi) {
  if (image.isNull() || copies < 1) return false;
  printer.setCopyCount(1);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  const double dpi = sourceDpi > 0 ? sourceDpi : 96.0;
  const QSizeF logical = image.deviceIndependentSize();
  double scale = printer.resolution() / dpi;
  scale = std::min({scale, page.width() / logical.width(), page.height() / logical.height()});
  const QRectF target(0, 0, logical.width() * scale, logical.height() * scale);
  for (int copy = 1; copy <= copies; ++copy) {
    if (copy > 1 && !printer.newPage()) {
      painter.end();
      return false;
    }
    painter.drawPixmap(target, image, QRectF(image.rect()));
  }
  return painter.end();
}

}  // namespace WindowPrinter
