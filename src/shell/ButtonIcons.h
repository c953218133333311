#pragma once

#include <QIcon>

// The main window's button pictures, drawn at run time with simple shapes;
// no image file is shipped.
namespace ButtonIcons {

enum class Kind { Up, Down, Search, About, Log, ViewLog, ChangeAddress, Setup, Version, SecondVersion, Bit, Exit };

QIcon icon(Kind kind);

}  // namespace ButtonIcons
