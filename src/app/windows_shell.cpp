#include "app/windows_shell.h"

#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace windows_shell {

void set_app_user_model_id(const QString &id)
{
#ifdef Q_OS_WIN
    // Resolved at run time, so the program needs no shell import library and still starts
    // on a system whose shell lacks the call.
    using SetIdFn = long(__stdcall *)(const wchar_t *);
    if (HMODULE shell = LoadLibraryW(L"shell32.dll")) {
        // GetProcAddress answers with a generic function pointer; the call's own type goes by
        // way of void (*)(), the form GCC accepts as "any function" (-Wcast-function-type).
        const auto address = reinterpret_cast<void (*)()>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID"));
        if (auto fn = reinterpret_cast<SetIdFn>(address))
            fn(reinterpret_cast<const wchar_t *>(id.utf16()));
    }
#else
    Q_UNUSED(id);
#endif
}

void allow_set_foreground_window(qint64 pid)
{
#ifdef Q_OS_WIN
    AllowSetForegroundWindow(DWORD(pid));
#else
    Q_UNUSED(pid);
#endif
}

unsigned long session_id()
{
#ifdef Q_OS_WIN
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return session;
#endif
    return 0;
}

}  // namespace windows_shell
