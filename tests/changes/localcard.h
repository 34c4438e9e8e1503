#pragma once
// A memory card for one test, made here until the shared card fixture is available: an exFAT
// image on a loop device, mounted by exfat-fuse in a private mount namespace of the calling
// thread, so nothing outside that thread ever sees it. The loop device is detached whatever
// happens.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace changestest {

class LocalCard {
public:
    // Why no card can be made on this machine (not root, no loop devices, no FUSE, a tool
    // missing); empty when one can.
    static QString unavailableReason();

    LocalCard();
    ~LocalCard();
    LocalCard(const LocalCard&) = delete;
    LocalCard& operator=(const LocalCard&) = delete;

    // The image and its loop device (any thread).
    bool create(const QString& label, QString* error);
    // Moves the calling thread into a mount namespace of its own and mounts the card there;
    // the file-system daemon is a child of this object. Call from the thread that uses the card.
    bool mountHere(QString* error);
    // Ends the file-system daemon, as when it crashes: the card's files stay open but every
    // call on them fails.
    void endDaemon();
    // Detaches the mount (if any) in the calling thread's namespace.
    void unmountHere();

    QString mountPoint() const { return dir_.path() + QStringLiteral("/card"); }

private:
    QTemporaryDir dir_;
    QString device_;
    std::unique_ptr<QProcess> daemon_;
};

// Runs a tool to its end; false, with its output in error, when it fails.
bool runTool(const QString& program, const QStringList& args, QString* output, QString* error);

} // namespace changestest
