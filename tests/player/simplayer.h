#pragma once
// A simulated MTP player for the tests: a temporary folder holding the simulator's root (one
// subfolder per storage) and a client folder where the simulator stands as "aft-mtp-cli".

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

namespace mtptest {

struct ClientRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class SimPlayer {
public:
    SimPlayer();

    QString root() const { return dir_.path() + QStringLiteral("/root"); }
    QString clientFolder() const { return dir_.path() + QStringLiteral("/bin"); }
    QString clientPath() const { return clientFolder() + QStringLiteral("/aft-mtp-cli"); }
    QString scratch() const { return dir_.path() + QStringLiteral("/scratch"); }

    // A storage folder with its manifest.
    void addStorage(const QString& folder, quint32 id, const QString& label, const QString& description,
                    qint64 capacity);
    // A file inside the root (folders made as needed), with a fixed modification time when given.
    QString writeFile(const QString& relativePath, const QByteArray& data, const QDateTime& mtime = {});
    // A local file outside the player, for "put".
    QString localFile(const QString& name, qint64 size);
    // Replaces sim.conf.
    void configure(const QStringList& lines);
    // The command lines the simulator ran, in order.
    QStringList commandLog() const;

    // Runs the simulator directly, with arguments and optional standard input.
    ClientRun run(const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 20000) const;

    static QString simulatorBinary();
    static QString libmtpClientBinary();

private:
    QTemporaryDir dir_;
};

} // namespace mtptest
