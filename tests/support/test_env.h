#pragma once

#include <QString>

namespace testsupport {

// Paths baked in by the build, so tests find the executables and fixtures wherever ctest runs.
inline QString source_dir() { return QStringLiteral(TOOLBOX_SOURCE_DIR); }
inline QString binary_dir() { return QStringLiteral(TOOLBOX_BINARY_DIR); }
inline QString host_exe() { return QStringLiteral(TOOLBOX_HOST_EXE); }
inline QString app_exe() { return QStringLiteral(TOOLBOX_APP_EXE); }

}  // namespace testsupport
