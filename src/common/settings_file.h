#pragma once

#include <memory>

#include <QSettings>

// The program's one settings file, Qorvane/toolbox.ini in the user's configuration folder
// (~/.config on Linux, %APPDATA% on Windows). An INI file on Windows too, rather than the
// registry, so that the settings are a file a user can read, edit and send.
namespace settings_file {

inline std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Qorvane"),
                                       QStringLiteral("toolbox"));
}

}  // namespace settings_file
