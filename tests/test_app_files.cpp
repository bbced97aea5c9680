// What the program finds relative to itself: its data folder in an installed tree or beside
// it, and helper programs (ffprobe) beside it before PATH.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "build_config.h"
#include "common/app_files.h"

namespace {

// Creates the parent folders, writes a two-line shell script that exits 0, and sets the
// permissions. It returns false if the file cannot be opened or the permissions cannot be set.
bool make_file(const QString &path, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    return file.setPermissions(permissions);
}

// The two sets differ only in the owner's execute bit. That bit is what separates a usable helper
// from a plain file of the same name.
const QFile::Permissions EXECUTABLE = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions PLAIN = QFile::ReadOwner | QFile::WriteOwner;

}  // namespace

class AppFilesTest : public QObject {
    Q_OBJECT

private slots:
    // <tree>/bin is the program's folder; the installed data folder sits where the build's
    // install layout puts it.
    void data_folder_data()
    {
        QTest::addColumn<QString>("present");  // "dir", "file" or "" at the installed data path
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed tree") << QStringLiteral("dir") << true;
        QTest::newRow("build tree: nothing there") << QString() << false;
        QTest::newRow("a file by that name is no data folder") << QStringLiteral("file") << false;
    }
    void data_folder()
    {
        QFETCH(QString, present);
        QFETCH(bool, installed);
        QTemporaryDir tree;
        const QString program_dir = tree.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(program_dir));
        // The build's relative data path is joined to bin and cleaned, so any '..' steps resolve
        // inside the temporary tree rather than being kept literally.
        const QString data = QDir::cleanPath(program_dir + QLatin1Char('/') + QStringLiteral(TOOLBOX_DATA_DIR_FROM_PROGRAM));
        if (present == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(data));
        else if (present == QLatin1String("file") && data != program_dir)
            QVERIFY(make_file(data, PLAIN));
        // Only a directory at the installed path counts. In every other case data_dir_for falls
        // back to the program's own folder.
        QCOMPARE(app_files::data_dir_for(program_dir), installed ? data : program_dir);
    }

    void helper_program_data()
    {
        QTest::addColumn<QString>("beside");  // what sits beside the program under the helper's name
        QTest::addColumn<bool>("on_path");
        QTest::addColumn<QString>("expected");  // "beside", "path" or "bare"
        QTest::newRow("beside the program wins over PATH") << QStringLiteral("executable") << true << QStringLiteral("beside");
        QTest::newRow("beside the program, nothing on PATH") << QStringLiteral("executable") << false << QStringLiteral("beside");
        QTest::newRow("not executable: PATH") << QStringLiteral("plain") << true << QStringLiteral("path");
        QTest::newRow("a folder by that name: PATH") << QStringLiteral("folder") << true << QStringLiteral("path");
        QTest::newRow("nothing beside: PATH") << QString() << true << QStringLiteral("path");
        QTest::newRow("nowhere: the bare name") << QString() << false << QStringLiteral("bare");
    }
    void helper_program()
    {
        QFETCH(QString, beside);
        QFETCH(bool, on_path);
        QFETCH(QString, expected);
        // The name is unusual enough that no real program on the machine's PATH can answer for it.
        const QString name = QStringLiteral("toolbox-helper-under-test");
        QTemporaryDir program_dir;
        QTemporaryDir path_dir;
        const QString beside_path = program_dir.filePath(name);
        const QString path_path = path_dir.filePath(name);
        if (beside == QLatin1String("executable"))
            QVERIFY(make_file(beside_path, EXECUTABLE));
        else if (beside == QLatin1String("plain"))
            QVERIFY(make_file(beside_path, PLAIN));
        else if (beside == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(beside_path));
        if (on_path)
            QVERIFY(make_file(path_path, EXECUTABLE));

        // PATH holds only path_dir during the lookup, so a PATH hit can only be the test's file.
        // It is restored before any check, so a failing row cannot leave PATH changed for the rows
        // after it.
        const QByteArray saved_path = qgetenv("PATH");
        qputenv("PATH", path_dir.path().toLocal8Bit());
        const QString found = app_files::bundled_program_in(program_dir.path(), name);
        qputenv("PATH", saved_path);

        // 'bare' expects the name unchanged when the helper is found neither beside the program
        // nor on PATH, which leaves the lookup to whoever runs it.
        const QString want = expected == QLatin1String("beside") ? beside_path
                             : expected == QLatin1String("path") ? path_path
                                                                 : name;
        QCOMPARE(found, want);
    }
};

QTEST_GUILESS_MAIN(AppFilesTest)
#include "test_app_files.moc"
