#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace testsupport {

// The top-level windows a test left behind, once the deferred deletions it queued have run:
// every visible one, and every hidden one that nobody owns (no parent widget), except those in
// `kept` (a fixture's own). Each is named by its class, object name and title; empty for none.
QString leaked_windows(const QList<QWidget *> &kept = {});

// For a GUI test's cleanup(): fails the test that left a window behind, naming it.
void verify_no_leaked_windows(const QList<QWidget *> &kept = {});

}  // namespace testsupport
