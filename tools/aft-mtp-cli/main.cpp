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

// Reads the command lines of standard input. The application follows our progress through the
// batch file by the offset of our standard input, so that offset never runs ahead of the line
// under way: a regular file is read in blocks at our own position without moving the offset
// (pread), and the offset is set just past each line as it is taken. Reading one byte per call
// instead cost a system call per byte of a long batch. Input that cannot be read by position (a
// pipe) is read a byte at a time, so nothing beyond the line is taken from it either.
class InputLines {
public:
    bool next(std::string& out) {
        out.clear();
        if (mode_ == Mode::Unknown) {
            position_ = lseek(STDIN_FILENO, 0, SEEK_CUR);
            mode_ = position_ >= 0 ? Mode::Positioned : Mode::Stream;
        }
        return mode_ == Mode::Positioned ? nextPositioned(out) : nextStream(out);
    }

private:
    enum class Mode { Unknown, Positioned, Stream };

    bool nextStream(std::string& out) {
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

    bool nextPositioned(std::string& out) {
        char block[4096];
        for (;;) {
            const ssize_t n = pread(STDIN_FILENO, block, sizeof block, position_ + off_t(out.size()));
            if (n > 0) {
                const char* end = static_cast<const char*>(memchr(block, '\n', size_t(n)));
                if (end) {
                    out.append(block, size_t(end - block));
                    take(out.size() + 1);
                    return true;
                }
                out.append(block, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR && !g_cancel)
                continue;
            if (n < 0 && errno == ESPIPE && out.empty()) {
                // A device that answers a seek but cannot be read by position (a terminal).
                mode_ = Mode::Stream;
                return nextStream(out);
            }
            // The end of the input, or an error: what was read of a last line without its line
            // feed is taken all the same.
            take(out.size());
            return !out.empty();
        }
    }

    void take(size_t bytes) {
        position_ += off_t(bytes);
        lseek(STDIN_FILENO, position_, SEEK_SET);
    }

    Mode mode_ = Mode::Unknown;
    off_t position_ = 0;
};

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
        InputLines input;
        while (!g_cancel && input.next(line)) {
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
