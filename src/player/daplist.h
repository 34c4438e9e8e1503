#pragma once
// The known-player list: one record per player model, as the web service sent it, and the rules
// by which a connected device is matched against it and the known-player pop-up is filled.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace player {

// One record of the list. Values are texts or numbers: a flag is on only for the exact text
// "TRUE"; an integer is a number or a text that starts with one.
class DapProfile {
public:
    DapProfile() = default;
    explicit DapProfile(QVariantMap fields) : fields_(std::move(fields)) {}

    const QVariantMap& fields() const { return fields_; }
    bool has(const QString& key) const { return fields_.contains(key); }
    // Absent, or a text that is empty.
    bool isNilOrEmpty(const QString& key) const;
    // A text as it stands, a number in decimal; "" for anything else.
    QString text(const QString& key) const;
    bool isOn(const QString& key) const;
    qint64 integer(const QString& key) const;
    double decimal(const QString& key) const;

    QString name() const { return text(QStringLiteral("Name")); }
    qint64 vendorID() const { return integer(QStringLiteral("VendorID")); }
    qint64 productID() const { return integer(QStringLiteral("ProductID")); }

private:
    QVariantMap fields_;
};

// The leading decimal number of a text (white space, sign, digits, point, digits, exponent);
// 0 when it starts with none.
double leadingDecimal(const QString& text);

class DapList {
public:
    // The list as a dictionary; nullopt when the root is not one.
    static std::optional<DapList> fromPlist(const QVariant& root);
    static std::optional<DapList> fromText(const QString& text);
    static std::optional<DapList> read(const QString& path);

    // Every entry, the one that describes the list itself included.
    int entryCount() const { return entryCount_; }
    // The number of players: every entry but the list's own.
    int playerCount() const { return entryCount_ - 1; }
    // The entries that are records, in the order of their keys: the walking order of every match.
    const QList<DapProfile>& records() const { return records_; }

    // The records with both identifiers, in walking order.
    QList<DapProfile> candidates(qint64 vendor, qint64 product) const;
    // Of the candidates the last whose DapType is the device's product name, else the first.
    std::optional<DapProfile> choose(const QString& productName, qint64 vendor, qint64 product) const;
    QList<DapProfile> sameVendor(qint64 vendor) const;
    std::optional<DapProfile> named(const QString& name) const;

    // The pop-up entry text of the first record with exactly that name ("" when none): the name,
    // three spaces and its type and identifiers in brackets.
    QString getDapDataWithName(const QString& name) const;
    // A record's place in the pop-up.
    static int listingNumber(const DapProfile& record);

    // The known-player pop-up: the prompt, the players in listing order, "Add my DAP...".
    QStringList popupTitles() const;
    static QStringList emptyPopupTitles();

private:
    int entryCount_ = 0;
    QList<DapProfile> records_;
};

} // namespace player
