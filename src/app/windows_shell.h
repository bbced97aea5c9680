#pragma once

#include <QtGlobal>

class QString;

namespace windows_shell {

// Sets the process's application user-model identifier, which groups its taskbar entries.
// Does nothing outside Windows, or where the shell lacks the call.
void set_app_user_model_id(const QString &id);

// Lets the process `pid` take the foreground, which Windows otherwise keeps for the program the
// user launched last. Does nothing outside Windows.
void allow_set_foreground_window(qint64 pid);

// The Windows session the process runs in (each logged-on user, each remote desktop has its
// own); 0 outside Windows.
unsigned long session_id();

}  // namespace windows_shell
