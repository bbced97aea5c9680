#pragma once

class QString;

namespace windows_shell {

// Sets the process's application user-model identifier, which groups its taskbar entries.
// Does nothing outside Windows, or where the shell lacks the call.
void set_app_user_model_id(const QString &id);

}  // namespace windows_shell
