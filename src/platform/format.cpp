/*
 * Builds a message from a format text and a list of values. formatMessage() walks the format once
 * from left to right and takes the next value for each conversion it knows: describe() renders
 * those for %@ and %s, and printfNumber() hands the numeric ones and %c to snprintf. Finished text
 * goes straight to the output and is not scanned again. Surplus values are ignored.
 */
#include "platform/format.h"

#include <QDateTime>
#include <QUrl>

#include <cstdio>

namespace platform {

QString describe(const QVariant& value) {
    // formatMessage() passes an invalid value when the arguments run out, so a %@ without one
    // shows "(null)".
    if (!value.isValid() || value.isNull())
        return QStringLiteral("(null)");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::QDateTime:
        // The "+0000" is fixed text, so the time must be converted to UTC first: 14:00 at two
        // hours ahead prints as 12:00:00 +0000.
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case QMetaType::QByteArray:
        return QStringLiteral("{length = %1}").arg(value.toByteArray().size());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& v : value.toList())
            parts << describe(v);
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in key order, so b = 2 and a = 1 always print as "{a = 1; b = 2}".
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(" = ") + describe(it.value());
        return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
    }
    default:
        return value.toString();
    }
}

namespace {

bool isFlag(QChar c) {
    // "0" counts as a flag only ahead of the width: "%05d" splits into flag "0" and width "5".
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

// The format must hold exactly one conversion that fits the type passed here: long long for the
// integers, int for c, double for the rest. A value that doesn't convert to a number prints as 0.
QString printfNumber(const QByteArray& printfFormat, const QVariant& arg, char conv) {
    char buf[128];
    switch (conv) {
    case 'd':
    case 'i':
        std::snprintf(buf, sizeof buf, printfFormat.constData(), static_cast<long long>(arg.toLongLong()));
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        std::snprintf(buf, sizeof buf, printfFormat.constData(),
                      static_cast<unsigned long long>(arg.toULongLong()));
        break;
    case 'c':
        std::snprintf(buf, sizeof buf, printfFormat.constData(), static_cast<int>(arg.toInt()));
        break;
    default: // f e g F E G
        std::snprintf(buf, sizeof buf, printfFormat.constData(), arg.toDouble());
        break;
    }
    return QString::fromUtf8(buf);
}

} // namespace

QString formatMessage(const QString& format, const QVariantList& args) {
    QString out;
    out.reserve(format.size() + 32);
    int next = 0;
    const int n = format.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != '%') {
            out += c;
            continue;
        }
        int j = i + 1;
        if (j >= n) {
            out += c;
            break;
        }
        if (format.at(j) == '%') {
            out += '%';
            i = j;
            continue;
        }
        // Privacy annotations of the log format ("%{public}@") change nothing in the text.
        if (format.at(j) == '{') {
            const int close = format.indexOf('}', j);
            if (close < 0) {
                out += format.mid(i);
                break;
            }
            j = close + 1;
        }
        QString flags;
        while (j < n && isFlag(format.at(j)))
            flags += format.at(j++);
        QString width;
        while (j < n && format.at(j).isDigit())
            width += format.at(j++);
        QString precision;
        bool hasPrecision = false;
        if (j < n && format.at(j) == '.') {
            hasPrecision = true;
            ++j;
            while (j < n && format.at(j).isDigit())
                precision += format.at(j++);
        }
        // Length modifiers are dropped, since integers are passed as 64 bits whatever was written:
        // "%hhd" with 300 prints 300.
        while (j < n && QStringLiteral("hlqzjtL").contains(format.at(j)))
            ++j;
        // The format ended before a conversion letter, as in "50% ", where the space reads as a
        // flag; the rest stays as written.
        if (j >= n) {
            out += format.mid(i);
            break;
        }
        const QChar conv = format.at(j);
        const QVariant arg = next < args.size() ? args.at(next) : QVariant();
        QString rendered;
        bool known = true;
        if (conv == '@' || conv == 's') {
            rendered = describe(arg);
            // "%.3@" cuts "abcdef" to "abc"; a "." without digits reads as 0 and leaves nothing.
            if (hasPrecision)
                rendered = rendered.left(precision.toInt());
            const int w = width.toInt();
            if (rendered.size() < w)
                rendered = flags.contains('-') ? rendered.leftJustified(w) : rendered.rightJustified(w);
        } else if (QStringLiteral("diuxXocfeEgG").contains(conv)) {
            // Rebuilt from the parsed parts because C knows no "{public}" and the integers need
            // "ll": "%{public}08lx" becomes "%08llx".
            QByteArray printfFormat = "%" + flags.toLatin1() + width.toLatin1();
            if (hasPrecision)
                printfFormat += "." + precision.toLatin1();
            const char cv = conv.toLatin1();
            if (cv == 'd' || cv == 'i' || cv == 'u' || cv == 'x' || cv == 'X' || cv == 'o')
                printfFormat += "ll";
            printfFormat += cv;
            rendered = printfNumber(printfFormat, arg, cv);
        } else {
            known = false;
        }
        if (!known) {
            // Not a conversion we know: keep the text as written and consume nothing.
            out += format.mid(i, j - i + 1);
            // The argument index stays put, so "5%! %@" with "a" gives "5%! a".
            i = j;
            continue;
        }
        ++next;
        out += rendered;
        i = j;
    }
    return out;
}

} // namespace platform
