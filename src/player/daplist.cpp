/*
 * Turns the known-player plist into records and answers lookups on them. Reading from a file or a
 * text ends in fromPlist, which alone fills records_; the queries then only walk that list in key
 * order. The typed getters of DapProfile absorb the mix of texts and numbers in the plist, so the
 * lookups need not know how a value was stored. They fall back to "" or 0, which is why lookups by
 * name or type first ask whether the key is there.
 */
#include "player/daplist.h"

#include "core/helpers.h"
#include "core/numbertext.h"
#include "platform/format.h"
#include "platform/plist.h"
#include "player/mtp/mtpstorages.h"

#include <algorithm>
#include <limits>

namespace player {

namespace {

const QString kPrompt = QStringLiteral("Select a DAP here to load default settings for it...");
const QString kAddMyDap = QStringLiteral("Add my DAP...");

// A number as the list stores one (a flag is not one).
bool isNumber(const QVariant& v) {
    // A boolean has a type id of its own and is not listed, so it reads as "" in text() and as 0
    // in integer() and decimal().
    const int type = v.typeId();
    return type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Int ||
           type == QMetaType::ULongLong || type == QMetaType::UInt;
}

} // namespace

bool DapProfile::isNilOrEmpty(const QString& key) const {
    return core::isNilOrEmpty(fields_.value(key));
}

QString DapProfile::text(const QString& key) const {
    const QVariant v = fields_.value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // Has to come before isNumber, which accepts doubles too: the integer conversion there would
    // lose the fraction of 2.5.
    if (v.typeId() == QMetaType::Double)
        return platform::describe(v);
    if (isNumber(v))
        return QString::number(v.toLongLong());
    return {};
}

bool DapProfile::isOn(const QString& key) const {
    const QVariant v = fields_.value(key);
    return v.typeId() == QMetaType::QString && v.toString() == QLatin1String("TRUE");
}

// A missing key gives 0 just like a stored 0; a caller that must tell them apart asks has() first.
qint64 DapProfile::integer(const QString& key) const {
    const QVariant v = fields_.value(key);
    if (v.typeId() == QMetaType::QString)
        return core::leadingInteger(v.toString());
    if (isNumber(v))
        return v.toLongLong();
    return 0;
}

double DapProfile::decimal(const QString& key) const {
    const QVariant v = fields_.value(key);
    if (v.typeId() == QMetaType::QString)
        return leadingDecimal(v.toString());
    if (isNumber(v))
        return v.toDouble();
    return 0;
}

// Marks out the longest numeric start of the text and converts just that part. For "  -1.5e3dB", i
// stops at 2 and end after the 3, so "-1.5e3" is converted and the result is -1500.
double leadingDecimal(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    qsizetype end = i;
    auto digits = [&] {
        const qsizetype from = end;
        // isDigit also accepts the digits of other scripts; the bound of 128 keeps the scan to
        // 0-9.
        while (end < text.size() && text.at(end).isDigit() && text.at(end).unicode() < 128)
            ++end;
        return end > from;
    };
    if (end < text.size() && (text.at(end) == QLatin1Char('-') || text.at(end) == QLatin1Char('+')))
        ++end;
    bool any = digits();
    if (end < text.size() && text.at(end) == QLatin1Char('.')) {
        ++end;
        // digits() must stand first because it also moves end. With the operands swapped, "1.5"
        // would skip the call, end would stay behind the point and the result would be 1.
        any = digits() || any;
    }
    if (!any)
        return 0;
    // An exponent counts only when digits follow it.
    if (end < text.size() && (text.at(end) == QLatin1Char('e') || text.at(end) == QLatin1Char('E'))) {
        // Remembers where the exponent starts so that it can be given back: "2em" is cut to "2",
        // since converting "2e" would fail and give 0.
        const qsizetype mark = end;
        ++end;
        if (end < text.size() && (text.at(end) == QLatin1Char('-') || text.at(end) == QLatin1Char('+')))
            ++end;
        if (!digits())
            end = mark;
    }
    return text.mid(i, end - i).toDouble();
}

std::optional<DapList> DapList::fromPlist(const QVariant& root) {
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = root.toMap();
    DapList list;
    // Counts entries that are no dictionaries as well, so it can be larger than the number of
    // records.
    list.entryCount_ = static_cast<int>(map.size());
    // The map is sorted by key as text, so key "10" is walked before key "2". Every rule of first
    // or last match rests on this order.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (it.value().typeId() == QMetaType::QVariantMap)
            list.records_.append(DapProfile(it.value().toMap()));
    return list;
}

std::optional<DapList> DapList::fromText(const QString& text) {
    const auto root = platform::fromXmlPlist(text.toUtf8());
    return root ? fromPlist(*root) : std::nullopt;
}

std::optional<DapList> DapList::read(const QString& path) {
    const auto root = platform::readPlistFile(path);
    return root ? fromPlist(*root) : std::nullopt;
}

QList<DapProfile> DapList::candidates(qint64 vendor, qint64 product) const {
    QList<DapProfile> out;
    // Ids are compared as integers, so one stored as the text "1234" and one stored as the number
    // 1234 match alike.
    for (const DapProfile& r : records_)
        if (r.vendorID() == vendor && r.productID() == product)
            out.append(r);
    return out;
}

std::optional<DapProfile> DapList::choose(const QString& productName, qint64 vendor, qint64 product) const {
    const QList<DapProfile> found = candidates(vendor, product);
    if (found.isEmpty())
        return std::nullopt;
    DapProfile choice = found.first();
    // Runs to the end so that the last match wins: with types "M1", "M2", "M2", the name "M2"
    // picks the third record and "M9" leaves the first. Without the has() test, an empty product
    // name would match a record that has no DapType.
    for (const DapProfile& r : found)
        if (r.has(QStringLiteral("DapType")) && r.text(QStringLiteral("DapType")) == productName)
            choice = r;
    return choice;
}

QList<DapProfile> DapList::sameVendor(qint64 vendor) const {
    QList<DapProfile> out;
    for (const DapProfile& r : records_)
        if (r.vendorID() == vendor)
            out.append(r);
    return out;
}

std::optional<DapProfile> DapList::named(const QString& name) const {
    // Without the has() test, an empty name would find a record that has no Name.
    for (const DapProfile& r : records_)
        if (r.has(QStringLiteral("Name")) && r.name() == name)
            return r;
    return std::nullopt;
}

int DapList::listingNumber(const DapProfile& record) {
    // Read as the list's 32-bit number: a text too long for it stops at the largest one instead
    // of wrapping round to a number that would sort it among the first.
    const qint64 n = record.integer(QStringLiteral("listingNumber"));
    // 3000000000 becomes 2147483647; a bare cast would typically make it -1294967296 and sort it
    // to the front.
    return static_cast<int>(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString DapList::getDapDataWithName(const QString& name) const {
    // Name "A1", type "T" and ids 1 and 2 give "A1   [T.1.2]".
    for (const DapProfile& r : records_)
        if (r.has(QStringLiteral("Name")) && r.name() == name)
            return platform::fmt(QStringLiteral("%@   [%@.%ld.%ld]"), r.name(), r.text(QStringLiteral("DapType")),
                                 r.vendorID(), r.productID());
    return {};
}

QStringList DapList::emptyPopupTitles() {
    return {kPrompt, kAddMyDap};
}

QStringList DapList::popupTitles() const {
    // The listing number's 10-digit text orders the records, so 10 comes after 2; equal numbers
    // keep the walking order.
    QList<std::pair<QString, const DapProfile*>> order;
    // The pointers lead into records_, which stays unchanged until this method returns.
    for (const DapProfile& r : records_)
        order.append({platform::fmt(QStringLiteral("%010d"), listingNumber(r)), &r});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList titles{kPrompt};
    for (const auto& [key, r] : order) {
        // A record without ids, or with both at 0, gets no title under its name, but it can still
        // be a separator below.
        const bool noPlayer = r->vendorID() == 0 && r->productID() == 0;
        if (!r->has(QStringLiteral("DSPWarning")) && !noPlayer)
            titles << r->name() + (r->isOn(QStringLiteral("mtpdevice")) ? QStringLiteral(" (A)") : QString());
        const QString name = r->name();
        // Tested apart from the title above: a separator without ids adds just the empty title,
        // one with ids and no DSPWarning adds its name and then the empty title. It takes its
        // place by listing number like any other record.
        if (name.size() > 8 && name.startsWith(QLatin1String("Separator")))
            titles << QString();
    }
    titles << kAddMyDap;
    return titles;
}

} // namespace player
