#pragma once
// A temporary HOME with its own XDG folders, and a context built on it with the fake interface.

#include "core/appcontext.h"
#include "support/boardrecord.h"
#include "support/fakeui.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace testsupport {

class TestHome {
public:
    TestHome();
    const QString& path() const { return path_; }
    QProcessEnvironment environment() const;
    platform::Locations locations() const { return platform::Locations(environment()); }

private:
    QTemporaryDir dir_;
    QString path_;
};

struct TestContext {
    explicit TestContext(core::LaunchValues launch = {});
    // Runs the main-thread work still posted while the interface and the context stand: work a
    // worker posted with this context's interface must not run in the next test, after it is gone.
    ~TestContext();
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;
    TestHome home;
    FakeUi ui;
    std::unique_ptr<core::AppContext> ctx;
    // Every write to the context's status board.
    BoardRecord board;
};

// The folder of the programs built beside the tests (the program, its MTP client, the probes):
// the one QUIVEN_BIN_DIR names under CTest, else this executable's own, where the build puts them
// all, so that a test executable run by hand finds them too.
QString binDir();

// The MD5 of a file's bytes as hex, "unreadable" when it cannot be opened: tests compare a card's
// files with what they should hold.
QByteArray md5OfFile(const QString& path);

// Runs the main loop until the condition holds or the limit passes; answers whether it held.
// Tests rely on CTest's timeout for hangs; the limit only keeps one test from stalling the rest.
bool processEventsUntil(const std::function<bool()>& condition, int limitMs = 10000);

} // namespace testsupport
