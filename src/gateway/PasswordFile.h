#pragma once

#include <QFileDevice>
#include <QString>

// The broker's user name and password, read from a file so that they appear
// in no process list, shell history or unit file. Either "user:password" on
// the first line, or the user on the first line and the password on the
// second. A file that others (neither the owner nor its group) may read or
// change, or that its group may change, is refused; one its group may read
// is used with a warning.
class PasswordFile {
 public:
  struct Credentials {
    QString user;
    QString password;
  };

  // False with the reason in error (which never holds the password).
  // warning is set when the file is readable by its group.
  static bool read(const QString& path, Credentials* credentials, QString* error, QString* warning = nullptr);

  // Why a file of secrets with these permissions may not be used: others
  // may read or change it, or its group may change it (whoever may change
  // it may put a user of their own in it). Empty when it may. The board's
  // users file keeps to the same rule.
  static QString permissionProblem(QFileDevice::Permissions permissions);
};
