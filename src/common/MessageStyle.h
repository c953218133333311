#pragma once

// The codes of the program's message boxes, in one place: a style is a
// button set (the low nibble) plus an icon (the next one), and a box
// answers with the code of the button pressed. Every view interface that
// asks for a message box speaks these.
namespace MessageStyle {

inline constexpr int ButtonsMask = 0x0F;
inline constexpr int IconMask = 0x70;

// Button sets.
inline constexpr int Ok = 0;
inline constexpr int YesNo = 4;

// Icons.
inline constexpr int Critical = 16;
inline constexpr int Question = 32;
inline constexpr int Exclamation = 48;
inline constexpr int Information = 64;

// Answers.
inline constexpr int AnswerOk = 1;
inline constexpr int AnswerYes = 6;
inline constexpr int AnswerNo = 7;

}  // namespace MessageStyle
