#pragma once

// The main window is drawn in Times New Roman and Arial (on Linux their
// metric-compatible Liberation fonts). Dialogs and message boxes take the
// application's font, which would otherwise be the desktop's own sans
// family: set it to Arial so the program shows one set of typefaces.
namespace ProgramFonts {

inline constexpr const char* Sans = "Arial";
inline constexpr double DialogPoints = 9;

// Call once, after the application object exists and before any window.
void apply();

}  // namespace ProgramFonts
