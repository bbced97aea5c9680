/*
 * Finds the program's data folder and helper programs starting from the executable's own folder;
 * each public lookup passes QCoreApplication::applicationDirPath() to a variant that takes the
 * folder explicitly, so any folder can be tested.
 */
#include "common/app_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "build_config.h"

namespace app_files {

QString data_dir()
{
    return data_dir_for(QCoreApplication::applicationDirPath());
}

QString data_dir_for(const QString &program_dir)
{
    const QString installed = QDir::cleanPath(QDir(program_dir).filePath(QStringLiteral(TOOLBOX_DATA_DIR_FROM_PROGRAM)));
    // The relative data path counts only if it exists as a directory; otherwise the program's
    // folder itself serves as the data folder.
    return QFileInfo(installed).isDir() ? installed : program_dir;
}

QString bundled_program(const QString &name)
{
    return bundled_program_in(QCoreApplication::applicationDirPath(), name);
}

QString bundled_program_in(const QString &program_dir, const QString &name)
{
#ifdef Q_OS_WIN
    const QString file_name = name + QStringLiteral(".exe");
#else
    const QString file_name = name;
#endif
    const QFileInfo beside(QDir(program_dir).filePath(file_name));
    // A file beside the program that lacks execute permission is passed over, and the lookup falls
    // through to PATH.
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    // Looked up here rather than by the platform: Windows would try the current folder first.
    const QString on_path = QStandardPaths::findExecutable(name);
    return on_path.isEmpty() ? name : on_path;
}

}  // namespace app_files
