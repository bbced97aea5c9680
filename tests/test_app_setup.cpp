// What the program sets around its application object, under the program's own main: the
// GUI thread runs on Qt's own event loop, and the choice stays with this process.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include "app/app_setup.h"

class AppSetupTest : public QObject {
    Q_OBJECT

private slots:
    void the_event_loop_choice_stays_with_this_process()
    {
        const QByteArray dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
        QVERIFY2(!dispatcher.contains("Glib"), dispatcher.constData());
        QVERIFY(qEnvironmentVariableIsEmpty("QT_NO_GLIB"));
        // A child (the browser, the mail program, ffprobe) gets the environment the user gave.
        QProcess child;
        child.start(QStringLiteral("env"), QStringList());
        QVERIFY(child.waitForFinished(30000));
        const QByteArray environment = child.readAllStandardOutput();
        QVERIFY(environment.contains("PATH="));
        QVERIFY2(!environment.contains("QT_NO_GLIB"), environment.constData());
    }
};

int main(int argc, char *argv[])
{
    // The test command's environment chooses the loop for every test; this one runs as a user's
    // program does, with nothing chosen.
    qunsetenv("QT_NO_GLIB");
    app_setup::before_application();
    QApplication app(argc, argv);
    app_setup::after_application();
    AppSetupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_setup.moc"
