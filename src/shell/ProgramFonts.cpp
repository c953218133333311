/*
 * Makes Arial at nine points the application font that dialogs inherit.
 */
#include "ProgramFonts.h"

#include <QApplication>
#include <QFont>

namespace ProgramFonts {

void apply() {
  QFont font(QString::fromLatin1(Sans));
  font.setPointSizeF(DialogPoints);
  QApplication::setFont(font);
}

}  // namespace ProgramFonts
