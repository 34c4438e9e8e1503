/*
 * Renders a map of settings as indented text in the style of the macOS defaults read command.
 * valueText picks the form by the variant's type and calls itself for maps and lists, with level
 * counting the nesting. Strings, keys and dates pass through quoted, byte arrays through dataText,
 * while numbers and booleans are written bare.
 */
#include "platform/defaultstext.h"

#include <QDateTime>
#include <QTimeZone>

namespace platform {

namespace {

QString indent(int level) {
    return QString(level * 4, QLatin1Char(' '));
}

// Only ASCII letters, digits and the few signs below go bare. Empty text needs quotes, or nothing
// would show where the value stands.
bool needsQuotes(const QString& text) {
    if (text.isEmpty())
        return true;
    for (QChar c : text) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           u == '_' || u == '$' || u == '.' || u == '/' || u == ':' || u == '-';
        if (!plain)
            return true;
    }
    return false;
}

QString quoted(const QString& text) {
    if (!needsQuotes(text))
        return text;
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u == '"' || u == '\\')
            out += QLatin1Char('\\') + c;
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u > 0x7E)
            out += QStringLiteral("\\U%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString dataText(const QByteArray& data) {
    // Long data shows its first and last eight bytes, as the tool does.
    auto groups = [](const QByteArray& bytes) {
        QStringList words;
        for (qsizetype i = 0; i < bytes.size(); i += 4)
            words << QString::fromLatin1(bytes.mid(i, 4).toHex());
        return words.join(QLatin1Char(' '));
    };
    // Up to 24 bytes appear as one unbroken hex run. With 25, the first and last eight are shown,
    // each as two words of four bytes, and the nine between are left out; the length still says
    // 25.
    const QString bytes = data.size() <= 24
                              ? QString::fromLatin1(data.toHex())
                              : groups(data.left(8)) + QStringLiteral(" ... ") + groups(data.right(8));
    return QStringLiteral("{length = %1, bytes = 0x%2}").arg(data.size()).arg(bytes);
}

QString valueText(const QVariant& value, int level) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // The opening brace carries its own indent even after "key = ", so a map one level down
        // reads "a =     {" with five spaces after the sign.
        QString out = indent(level) + QStringLiteral("{\n");
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += indent(level + 1) + quoted(it.key()) + QStringLiteral(" = ") +
                   valueText(it.value(), level + 1) + QStringLiteral(";\n");
        return out + indent(level) + QLatin1Char('}');
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        QString out = indent(level) + QStringLiteral("(\n");
        // An item's first line is already indented here, so trimmed drops the indent a nested map
        // or list puts before its bracket. Strings lose nothing, as text with spaces is in quotes.
        // The last item takes no comma.
        for (qsizetype i = 0; i < list.size(); ++i)
            out += indent(level + 1) + valueText(list.at(i), level + 1).trimmed() +
                   (i + 1 < list.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
        return out + indent(level) + QLatin1Char(')');
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
        // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1, and 2.0 as 2.
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QDateTime:
        // Converted to UTC first, so that the fixed +0000 is true. The spaces make quoted add
        // quotes.
        return quoted(
            value.toDateTime().toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
            QStringLiteral(" +0000"));
    case QMetaType::QByteArray:
        return dataText(value.toByteArray());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        return quoted(value.toString());
    }
}

} // namespace

QString defaultsReadText(const QVariantMap& domain) {
    return valueText(domain, 0) + QLatin1Char('\n');
}

} // namespace platform
