#pragma once

// The name the operator sees in message box titles and the About box. The
// application name (lower case) names files and folders; the two must not be
// mixed up on screen.
namespace ProgramName {

inline constexpr const char* Display = "FlameDesk";
// The release, as --version prints it.
inline constexpr const char* Version = FLAMEDESK_VERSION;

}  // namespace ProgramName
