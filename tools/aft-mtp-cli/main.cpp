// aft-mtp-cli: runs command lines against an MTP player and prints what the application parses.
//   aft-mtp-cli "storage-list" "quit"     each argument one command line; stops at the first failure,
//                                         with status 2 when a cd or rm found no such object or the
//                                         player would not remove it, else 1
//   aft-mtp-cli -i < commands             one command line per input line, up to "exit"
// Only our own lines reach standard output: whatever the MTP library prints goes to standard error.
#include "device.h"
#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_cancel = 0;

void onAlarm(int) {
    _exit(143);
}

// A transfer or a long wait notices the flag at its next step; should the library be stuck inside
// one call, the alarm ends the process a second later all the same.
void onTerminate(int) {
    g_cancel = 1;
    alarm(1);
}

void installSignals() {
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    struct sigaction al {};
    al.sa_handler = onAlarm;
    sigemptyset(&al.sa_mask);
    sigaction(SIGALRM, &al, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Reads one line from standard input a byte at a time: the application follows our progress
// through the batch file by the offset of our standard input, so nothing may be read ahead.
bool readLine(std::string& out) {
    out.clear();
    char c;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return true;
            out += c;
            continue;
        }
        if (n < 0 && errno == EINTR && !g_cancel)
            continue;
        return !out.empty();
    }
}

} // namespace

namespace aft {
bool cancelRequested() {
    return g_cancel != 0;
}
} // namespace aft

int main(int argc, char** argv) {
    installSignals();
    // Keep our own standard output aside and point descriptor 1 at standard error, so that
    // anything the MTP library prints cannot mix with the lines the application parses.
    const int outFd = dup(STDOUT_FILENO);
    FILE* out = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
    if (!out) {
        fprintf(stderr, "cannot open standard output\n");
        return 1;
    }
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(out, nullptr, _IOFBF, 1 << 16);

    auto device = aft::createDevice();
    const bool batch = argc > 1 && strcmp(argv[1], "-i") == 0;
    aft::Session session(*device, out, stderr, batch);

    int status = 0;
    if (batch) {
        std::string line;
        while (!g_cancel && readLine(line)) {
            const auto outcome = session.run(line);
            if (outcome == aft::Session::Outcome::Quit)
                break;
            if (outcome != aft::Session::Outcome::Ok)
                status = 1;
        }
    } else {
        for (int i = 1; i < argc && !g_cancel; ++i) {
            const auto outcome = session.run(argv[i]);
            if (outcome == aft::Session::Outcome::Quit)
                break;
            if (outcome != aft::Session::Outcome::Ok) {
                // 2: the player answered but has no such object or would not remove it.
                status = outcome == aft::Session::Outcome::Refused ? 2 : 1;
                break;
            }
        }
    }
    fflush(out);
    if (g_cancel) {
        fprintf(stderr, "cancelled\n");
        return 143;
    }
    return status;
}
