#include "support/catalogue_wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include "app/toolbox_app.h"

namespace testsupport {

bool wait_for_catalogue(const ToolboxApp &window, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (window.waiting_for_catalogue() && !deadline.hasExpired())
        QTest::qWait(5);
    // What the last answer scheduled (deletions of the pages it replaced, shows) happens too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return !window.waiting_for_catalogue();
}

}  // namespace testsupport
