#pragma once

#include <QString>

// Site and line names: each is a topic level of the gateway and a folder
// name of the line's files, so it is checked whole before anything uses
// it. A name is 1 to 64 letters, digits, '-', '_' and '.', and is not "."
// or ".." (which would be the folder itself or the one above it). Nothing
// else is allowed anywhere in it: no space, no line feed (not even a last
// one), no '/', '+', '#', '\\' or other character of a topic or a path.
namespace NameRule {

inline constexpr int MaxLength = 64;

// The rule, in the words of the messages: "a name is 1 to 64 letters, ...".
QString text();

// True when name keeps the rule. Otherwise false, with what is wrong in
// problem (without the name itself, so that the caller can say where it
// came from).
bool check(const QString& name, QString* problem = nullptr);

}  // namespace NameRule
