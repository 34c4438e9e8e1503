// Parses a 50,000-line recursive listing fed in 64 KiB chunks, as the listing receives the
// client's output, and prints the time it took. Target: under 0.5 s.
#include "player/mtp/mtplisting.h"

#include <QElapsedTimer>

#include <cstdio>

int main() {
    QByteArray reply;
    reply.reserve(50000 * 110);
    int folder = 0;
    for (int i = 0; i < 50000; ++i) {
        if (i % 12 == 0) {
            ++folder;
            reply += QStringLiteral("%1 65537 3001 0 2024-05-06 07:08:09 Music/Artist %2/Album Ünïcödé %2 \n")
                         .arg(100000 + i)
                         .arg(folder)
                         .toUtf8();
            continue;
        }
        reply += QStringLiteral("%1 65537 3009 %2 2024-05-06 07:08:09 Music/Artist %3/Album Ünïcödé %3/%4 "
                                "\"Track\" name.mp3 \n")
                     .arg(100000 + i)
                     .arg(3000000 + i * 17)
                     .arg(folder)
                     .arg(i % 12, 2, 10, QLatin1Char('0'))
                     .toUtf8();
    }
    constexpr qsizetype chunk = 64 * 1024;

    QElapsedTimer timer;
    timer.start();
    // Limits far above this listing: the bench measures the parse, not the bounds.
    player::mtp::MtpListingParser parser(1 << 30, qint64(1) << 40);
    qint64 shown = 0;
    for (qsizetype at = 0; at < reply.size(); at += chunk) {
        parser.feed(QByteArrayView(reply.constData() + at, std::min(chunk, reply.size() - at)));
        shown += parser.lastName().size(); // what a progress text would take each chunk
    }
    const auto entries = parser.finish();
    const double seconds = timer.nsecsElapsed() / 1e9;

    std::printf("lines: 50000\nbytes: %lld\nentries: %lld\n", static_cast<long long>(reply.size()),
                static_cast<long long>(entries.size()));
    std::printf("seconds: %.3f\n", seconds);
    return entries.size() == 50000 && !parser.overLimit() && shown > 0 ? 0 : 1;
}
