/*
 * Converts QVariant trees to XML property list text and back, in memory or through files. Writing
 * a file takes two walks over the tree: the first looks for characters XML cannot hold and refuses
 * the whole value if it finds one, the second emits the elements into a byte array that is then
 * stored in one go. Reading is a recursive descent over a single stream reader, in which each step
 * leaves the reader on the end tag of the element it consumed.
 */
#include "platform/plist.h"

#include "platform/logging.h"
#include "platform/safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace platform {

namespace {

// XML 1.0 cannot carry the control characters below U+0020 other than tab, line feed and
// carriage return, nor U+FFFE and U+FFFF.
bool unwritable(char16_t u) {
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF;
}

std::optional<char16_t> firstUnwritable(const QString& text) {
    for (const QChar c : text)
        if (unwritable(c.unicode()))
            return c.unicode();
    return std::nullopt;
}

// Goes depth first and stops at the first hit, testing a map's key before its value. The
// containers handled here must match those writeValue() recurses into, or text nested in them
// would be written unchecked.
std::optional<char16_t> firstUnwritable(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        for (const QVariant& item : v.toList())
            if (auto u = firstUnwritable(item))
                return u;
        return std::nullopt;
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (auto u = firstUnwritable(it.key()))
                return u;
            if (auto u = firstUnwritable(it.value()))
                return u;
        }
        return std::nullopt;
    }
    case QMetaType::QString:
        return firstUnwritable(v.toString());
    default:
        return std::nullopt; // numbers, dates, data and booleans are written in a form of their own
    }
}

// A carriage return must be a character reference or a reader turns it into a line feed. Plain
// runs are converted whole so that surrogate pairs stay together. Text was checked with
// firstUnwritable() before it gets here; what slips through anyway is left out rather than make
// a file no reader accepts.
void appendEscapedString(QByteArray& out, const QString& text) {
    // Marks the first character not yet written. With "a&b\r", the ampersand at 1 flushes "a" and
    // moves runStart to 2; the carriage return at 3 flushes "b" and moves it to 4, so the final
    // flush adds nothing.
    qsizetype runStart = 0;
    auto flush = [&](qsizetype upTo) {
        if (upTo > runStart)
            out += QStringView(text).mid(runStart, upTo - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        const char* replacement = nullptr;
        bool drop = false;
        switch (u) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '\r':
            replacement = "&#13;";
            break;
        default:
            drop = unwritable(u);
        }
        if (!replacement && !drop)
            continue;
        flush(i);
        if (replacement)
            out += replacement;
        runStart = i + 1;
    }
    flush(text.size());
}

void indent(QByteArray& out, int depth) {
    out += QByteArray(depth, '\t');
}

// Writes one value with its own indentation and line end, so containers just recurse with depth +
// 1. The stored type decides the element, not what the value could convert to: the text "1" stays
// a string.
void writeValue(QByteArray& out, const QVariant& v, int depth) {
    indent(out, depth);
    switch (v.typeId()) {
    case QMetaType::Bool:
        out += v.toBool() ? "<true/>\n" : "<false/>\n";
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out += "<integer>" + QByteArray::number(v.toLongLong()) + "</integer>\n";
        return;
    // Unsigned 64-bit values need a branch of their own: 18446744073709551615 does not fit the
    // qint64 used above.
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out += "<integer>" + QByteArray::number(v.toULongLong()) + "</integer>\n";
        return;
    case QMetaType::Double:
    // Seventeen significant digits let a double read back unchanged, at the price of longer text:
    // 0.1 becomes 0.10000000000000001.
    case QMetaType::Float:
        out += "<real>" + QByteArray::number(v.toDouble(), 'g', 17) + "</real>\n";
        return;
    case QMetaType::QDateTime:
        // Converted to UTC first, so the text ends in Z and names the same instant in any time
        // zone. Qt::ISODate writes whole seconds, so milliseconds are not kept.
        out += "<date>" + v.toDateTime().toUTC().toString(Qt::ISODate).toUtf8() + "</date>\n";
        return;
    case QMetaType::QByteArray:
        out += "<data>" + v.toByteArray().toBase64() + "</data>\n";
        return;
    // Both list types share one form, so a QStringList is read back as a QVariantList of strings.
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        if (list.isEmpty()) {
            out += "<array/>\n";
            return;
        }
        out += "<array>\n";
        for (const QVariant& item : list)
            writeValue(out, item, depth + 1);
        indent(out, depth);
        out += "</array>\n";
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        if (map.isEmpty()) {
            out += "<dict/>\n";
            return;
        }
        out += "<dict>\n";
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            indent(out, depth + 1);
            out += "<key>";
            appendEscapedString(out, it.key());
            out += "</key>\n";
            writeValue(out, it.value(), depth + 1);
        }
        indent(out, depth);
        out += "</dict>\n";
        return;
    }
    default:
        out += "<string>";
        appendEscapedString(out, v.toString());
        out += "</string>\n";
        return;
    }
}

// Parses one document, once, since parsing consumes the stream. An empty optional means failure at
// each level; the reason stays in the stream's error state until fail() turns it into a message.
class Reader {
public:
    explicit Reader(const QByteArray& xml) : xml_(xml) {}

    // Passes over the declaration, DOCTYPE and comments to the first start element, which decides
    // between a wrapped and a bare value. It returns once that element is done, so text after it
    // is not examined.
    std::optional<QVariant> parse(QString* error) {
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement()) {
                if (xml_.name() == QLatin1String("plist")) {
                    std::optional<QVariant> root;
                    while (xml_.readNextStartElement()) {
                        root = value();
                        if (!root)
                            break;
                        // Only the first value counts; skip anything after it.
                        xml_.skipCurrentElement();
                        break;
                    }
                    if (xml_.hasError() || !root)
                        return fail(error);
                    return root;
                }
                // A bare value without a <plist> wrapper.
                auto v = value();
                if (!v || xml_.hasError())
                    return fail(error);
                return v;
            }
        }
        if (!xml_.hasError())
            xml_.raiseError(QStringLiteral("no property list found"));
        return fail(error);
    }

private:
    std::optional<QVariant> fail(QString* error) {
        if (error)
            *error = xml_.hasError()
                         ? QStringLiteral("line %1: %2").arg(xml_.lineNumber()).arg(xml_.errorString())
                         : QStringLiteral("malformed property list");
        return std::nullopt;
    }

    // Called with the reader on a start element; leaves it on that element's end.
    std::optional<QVariant> value() {
        const QStringView name = xml_.name();
        if (name == QLatin1String("dict") || name == QLatin1String("array")) {
            // Containers recurse; a damaged or hostile file must not exhaust the stack.
            if (depth_ >= maxDepth) {
                xml_.raiseError(QStringLiteral("nested too deeply"));
                return std::nullopt;
            }
            // Counts the containers now open, not those met so far: it drops again after each one,
            // so siblings do not add up. With 256 open, the next one inside them is refused.
            ++depth_;
            auto v = container(name == QLatin1String("dict"));
            --depth_;
            return v;
        }
        return scalar(name);
    }

    // readNextStartElement() answers false both at the container's end tag and on a stream error.
    // Hence the hasError() check after each loop: without it, a file cut off halfway would pass as
    // a shorter but complete container.
    std::optional<QVariant> container(bool isDict) {
        if (isDict) {
            QVariantMap map;
            while (xml_.readNextStartElement()) {
                if (xml_.name() != QLatin1String("key")) {
                    xml_.raiseError(QStringLiteral("expected <key> in <dict>"));
                    return std::nullopt;
                }
                const QString key = xml_.readElementText();
                if (!xml_.readNextStartElement()) {
                    xml_.raiseError(QStringLiteral("key without value: %1").arg(key));
                    return std::nullopt;
                }
                auto v = value();
                if (!v)
                    return std::nullopt;
                // A repeated key replaces the earlier value, so the last one in the file counts.
                map.insert(key, *v);
            }
            if (xml_.hasError())
                return std::nullopt;
            return map;
        }
        QVariantList list;
        while (xml_.readNextStartElement()) {
            auto v = value();
            if (!v)
                return std::nullopt;
            list.append(*v);
        }
        if (xml_.hasError())
            return std::nullopt;
        return list;
    }

    std::optional<QVariant> scalar(QStringView name) {
        // The element name itself is the value. It is compared before the skip because name is a
        // view into the reader's current token, which is gone once the reader moves on.
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool b = name == QLatin1String("true");
            xml_.skipCurrentElement();
            return QVariant(b);
        }
        // Copied because the name is needed after readElementText() has advanced the reader. That
        // call also raises an error on a child element, so mixed content is refused.
        const QString tag = name.toString();
        const QString text = xml_.readElementText();
        if (xml_.hasError())
            return std::nullopt;
        if (tag == QLatin1String("string"))
            return QVariant(text);
        if (tag == QLatin1String("integer")) {
            bool ok = false;
            const qint64 i = text.trimmed().toLongLong(&ok);
            if (ok)
                return QVariant(i);
            // Text that fails as signed gets a second try as unsigned: 42 has already returned as
            // qint64, 18446744073709551615 returns here as quint64, and "12x" fails both.
            const quint64 u = text.trimmed().toULongLong(&ok);
            if (ok)
                return QVariant(u);
            xml_.raiseError(QStringLiteral("bad integer: %1").arg(text));
            return std::nullopt;
        }
        if (tag == QLatin1String("real")) {
            bool ok = false;
            const double d = text.trimmed().toDouble(&ok);
            if (!ok) {
                xml_.raiseError(QStringLiteral("bad real: %1").arg(text));
                return std::nullopt;
            }
            return QVariant(d);
        }
        if (tag == QLatin1String("date")) {
            // Text with a Z or an offset keeps its instant; without one, Qt reads it as local
            // time. The result is handed out in UTC either way.
            QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (!dt.isValid()) {
                xml_.raiseError(QStringLiteral("bad date: %1").arg(text));
                return std::nullopt;
            }
            return QVariant(dt.toUTC());
        }
        // fromBase64() skips characters outside its alphabet, so line breaks and tabs that wrap
        // the data do no harm.
        if (tag == QLatin1String("data"))
            return QVariant(QByteArray::fromBase64(text.toLatin1()));
        xml_.raiseError(QStringLiteral("unknown element <%1>").arg(tag));
        return std::nullopt;
    }

    static constexpr int maxDepth = 256;
    QXmlStreamReader xml_;
    int depth_ = 0;
};

} // namespace

std::optional<QString> unwritablePlistText(const QVariant& root) {
    const std::optional<char16_t> u = firstUnwritable(root);
    if (!u)
        return std::nullopt;
    const QString code = QStringLiteral("%1").arg(uint(*u), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("a key or text holds the character U+%1, which a property list cannot carry")
        .arg(code);
}

// Makes no check of its own: characters unwritablePlistText() would report are dropped from the
// text without notice. A caller that must not lose them asks first, as writePlistFile() does.
QByteArray toXmlPlist(const QVariant& root) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    writeValue(out, root, 0);
    out += "</plist>\n";
    return out;
}

std::optional<QVariant> fromXmlPlist(const QByteArray& xml, QString* error) {
    Reader reader(xml);
    return reader.parse(error);
}

bool writePlistFile(const QString& path, const QVariant& root, QString* error) {
    // Written anyway, the text would come back changed (a bookmark key "CARD\x1b1" read as "CARD1")
    // while the caller believed it stored.
    if (const std::optional<QString> problem = unwritablePlistText(root)) {
        logTo(LogChannel::General, LogLevel::Error, "Property list %@ not written: %@", path, *problem);
        if (error)
            *error = *problem;
        return false;
    }
    // Comes after the check, so a refused value does not create the folder either.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString why;
    if (!writeFileAtomically(path, toXmlPlist(root), &why)) {
        logTo(LogChannel::General, LogLevel::Error, "Property list %@ not written: %@", path, why);
        if (error)
            *error = why;
        return false;
    }
    return true;
}

// A file that cannot be opened and one that cannot be parsed differ only in the message. Nothing
// is logged here, unlike in writing, so reporting is left to the caller.
std::optional<QVariant> readPlistFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return fromXmlPlist(file.readAll(), error);
}

} // namespace platform
