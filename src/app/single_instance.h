#pragma once

#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;
class QLockFile;
class QWidget;

// One running program per user and session. The first start holds a lock file in the user's data
// folder and listens on a local socket that only the same user can reach; a later start finds
// the lock held, asks the first through the socket to bring its window to the front, and ends.
// The lock names its holder's process, so a holder that crashed (even by kill -9) is found gone
// by the next start, which takes over the lock and the socket's name at once.
// Lives on the GUI thread; every wait it makes is bounded by HANDOVER_TIMEOUT_MS.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    enum class Role {
        First,   // this program serves the session; `activation_requested` tells of later starts
        Handed,  // the running program took the call: end now
        Alone,   // neither worked (the running one did not answer): run without the others
    };

    // The longest a later start waits for the running program to take the call.
    static constexpr int HANDOVER_TIMEOUT_MS = 5000;

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the session, or hands over to the program that holds it. Call once, after the
    // application object exists and its name is set.
    Role claim();
    // Lets the session go before the program's last steps, so that a start meanwhile need not
    // wait for them.
    void release();

    // What tells one user's session from another's: the machine, the user (account and home
    // folder) and the session (on Windows its number; elsewhere the runtime folder and display).
    static QString session_key();

    // Brings `window` to the front and gives it the focus, also from minimised.
    static void bring_to_front(QWidget *window);

signals:
    void activation_requested();

private:
    bool listen();
    bool hand_over();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
