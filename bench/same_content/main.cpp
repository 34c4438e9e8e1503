// What the whole-file comparison before a move costs beside the copy the move saves. Copies FILE
// onto the card folder CARD (written and synced, as the copy loop's file is), drops both files
// from the page cache, and times the comparison of the card's copy with FILE, for three rounds;
// prints each round's seconds and MB/s of both and, last, `ratio: R` = the copy's time / the
// comparison's (above 1: a move that compares first still costs less than the copy it saves).
//
// Usage: same_content FILE CARD
//   CARD: a folder on a mounted card, e.g. an exFAT image mounted with mount.exfat-fuse as in
//   bench/copy_card/run-exfat.sh. FILE: a large track (bench/make_music makes one).
//   build/bin/make_music /tmp/sc 1 512M && build/bin/same_content /tmp/sc/<file> /mnt/card

#include "sync/samecontent.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Written in blocks and synced to the card, as a copy to a card ends.
bool copyOnto(const QString& from, const QString& to) {
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<char> block(size_t(1) << 20);
    for (;;) {
        const qint64 n = in.read(block.data(), qint64(block.size()));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(block.data(), n) != n)
            return false;
    }
    return out.flush() && ::fsync(out.handle()) == 0;
}

void dropFromCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: same_content FILE CARD\n");
        return 2;
    }
    const QString source = QFile::decodeName(argv[1]);
    const QString onCard = QFile::decodeName(argv[2]) + QStringLiteral("/same_content.bin");
    const double mb = double(QFileInfo(source).size()) / 1e6;
    std::vector<double> copies, compares;
    for (int round = 0; round < 3; ++round) {
        QFile::remove(onCard);
        dropFromCache(source);
        const Clock::time_point copyStart = Clock::now();
        if (!copyOnto(source, onCard)) {
            std::fprintf(stderr, "cannot copy onto the card\n");
            return 1;
        }
        copies.push_back(secondsSince(copyStart));
        dropFromCache(source);
        dropFromCache(onCard);
        const Clock::time_point compareStart = Clock::now();
        const syncengine::ContentMatch match = syncengine::sameContent(onCard, source);
        compares.push_back(secondsSince(compareStart));
        if (match != syncengine::ContentMatch::Same) {
            std::fprintf(stderr, "the copy does not compare as the same\n");
            return 1;
        }
        std::printf("round %d: copy %.3f s (%.1f MB/s), compare %.3f s (%.1f MB/s)\n", round + 1, copies.back(),
                    mb / copies.back(), compares.back(), mb / compares.back());
    }
    QFile::remove(onCard);
    std::printf("%.1f MB: copy %.3f s, compare %.3f s (medians)\nratio: %.2f\n", mb, median(copies),
                median(compares), median(copies) / median(compares));
    return 0;
}
