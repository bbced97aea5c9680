#include "support/window_leaks.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <QtTest>

namespace testsupport {

QString leaked_windows(const QList<QWidget *> &kept)
{
    // A deletion may queue another (a dialog's children, a loader released by its dialog).
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList leaked;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (kept.contains(window) || (!window->isVisible() && window->parentWidget()))
            continue;
        leaked << QStringLiteral("%1 \"%2\" titled \"%3\" (%4)")
                      .arg(QString::fromLatin1(window->metaObject()->className()), window->objectName(),
                           window->windowTitle(), window->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"));
    }
    return leaked.join(QStringLiteral(", "));
}

void verify_no_leaked_windows(const QList<QWidget *> &kept)
{
    const QString leaked = leaked_windows(kept);
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("windows left behind: ") + leaked));
}

}  // namespace testsupport
