#pragma once

#include <QString>

// Where the program finds what ships with it. Everything is looked up relative to the
// executable, so an installed tree that is moved elsewhere keeps working.
namespace app_files {

// The folder of the program's own data files (image/tool/logo.png ...): in an installed tree
// the data folder beside the program's folder (<prefix>/share/qorvane-toolbox for
// <prefix>/bin), otherwise the program's folder itself (the build tree, Windows).
QString data_dir();
QString data_dir_for(const QString &program_dir);

// The program to run for a helper tool such as ffprobe: the one that ships beside the
// executable (name.exe on Windows) when it is there, else the one found on PATH, else the bare
// name (whose start then fails as any missing program does).
QString bundled_program(const QString &name);
QString bundled_program_in(const QString &program_dir, const QString &name);

}  // namespace app_files
