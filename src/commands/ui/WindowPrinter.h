#pragma once

class QPixmap;
class QPrinter;
class QWidget;

// Printing an image of a window on the printer the operator picks, once per
// copy, one page each. A cancelled dialog or a printer that cannot be
// opened ends the printing silently.
namespace WindowPrinter {

// Shows the print dialog for printer (with dialogParent as its parent);
// after OK prints what window looks like now. False when nothing was
// printed.
bool printWithDialog(QWidget& window, QPrinter& printer, QWidget* dialogParent);

// Prints image copies times, each on its own page, at the physical size it
// has on a screen of sourceDpi, shrunk to the page when it does not fit.
// The printer's own copy count is set to 1 first, so that a driver does not
// multiply the copies again.
bool printCopies(const QPixmap& image, QPrinter& printer, int copies, double sourceDpi);

}  // namespace WindowPrinter
