#include "core/cardnames.h"
#include "core/exfatupcase.h"

#include <QChar>

#include <array>
#include <memory>

namespace core {

namespace {

// For each unit, its key unit: read once, by every thread, after it is built.
std::unique_ptr<const std::array<char16_t, 0x10000>> makeKeyUnits() {
    auto upcase = std::make_unique<std::array<char16_t, 0x10000>>();
    for (int u = 0; u < 0x10000; ++u)
        (*upcase)[size_t(u)] = char16_t(u);
    for (const ExfatUpcaseRun& run : kExfatUpcaseRuns)
        for (int u = run.first; u <= run.last; u += run.stride)
            (*upcase)[size_t(u)] = char16_t(u + run.delta);
    // Each up-cased unit stands for all the units that up-case to it. Its key is the lower-case
    // letter Qt pairs it with when that letter is one of them, else the first other one, else
    // itself: one key per file name, read like the lower-cased path.
    auto key = std::make_unique<std::array<char16_t, 0x10000>>(*upcase);
    for (int u = 0; u < 0x10000; ++u) {
        const char16_t upper = (*upcase)[size_t(u)];
        if (upper == u)
            continue;
        const char16_t lower = QChar(upper).toLower().unicode();
        if ((*upcase)[lower] == upper)
            (*key)[upper] = lower;
        else if ((*key)[upper] == upper)
            (*key)[upper] = char16_t(u);
    }
    for (int u = 0; u < 0x10000; ++u)
        (*key)[size_t(u)] = (*key)[(*upcase)[size_t(u)]];
    return key;
}

const std::array<char16_t, 0x10000>& keyUnits() {
    static const std::unique_ptr<const std::array<char16_t, 0x10000>> units = makeKeyUnits();
    return *units;
}

} // namespace

QString cardNameKey(const QString& name) {
    // Nearly every name is plain ASCII: it needs no table, and one already in lower case comes
    // back as it is, without a copy.
    const QChar* units = name.constData();
    const qsizetype n = name.size();
    qsizetype first = 0;
    for (; first < n; ++first) {
        const char16_t u = units[first].unicode();
        if (u >= 0x80 || (u >= 'A' && u <= 'Z'))
            break;
    }
    if (first == n)
        return name;
    const std::array<char16_t, 0x10000>& key = keyUnits();
    QString out = name;
    QChar* d = out.data();
    for (qsizetype i = first; i < n; ++i)
        d[i] = QChar(key[d[i].unicode()]);
    return out;
}

QString numberMark(int number, const std::function<QString(const QString&)>& sanitise) {
    const QString plain = QStringLiteral(" (%1)").arg(number);
    if (!sanitise)
        return plain;
    // The mark is sanitised after a stem, as it will stand in the name.
    const QString stem = QStringLiteral("x");
    const QString cleaned = sanitise(stem + plain);
    if (cleaned.size() > stem.size() && cleaned.startsWith(stem) && cleaned.contains(QString::number(number)))
        return cleaned.mid(stem.size());
    return QStringLiteral(" %1").arg(number);
}

QString withNumberMark(const QString& path, const QString& mark) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the name makes no extension: ".mp3" is a name of its own.
    if (dot <= slash + 1)
        return path + mark;
    return path.left(dot) + mark + path.mid(dot);
}

} // namespace core
