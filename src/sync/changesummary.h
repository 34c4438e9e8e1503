#pragma once
// Counting a card's marked changes: how many files are copied, deleted and moved, and how many
// bytes that involves. The copy, delete and move counts add to the sync's change totals, from
// which the permission gate decides whether to ask; each gives back one line for a summary text.

#include <QString>
#include <QtGlobal>

namespace core {
class AppContext;
class SideDatabases;
} // namespace core

namespace syncengine {

class ChangeSummary {
public:
    ChangeSummary(core::AppContext& ctx, core::SideDatabases& databases);

    // Each takes the card's root, the card number its line names (onSide) and the side whose
    // database it reads (withSide, 1 or 2; any other reads nothing and counts 0). A line is the
    // empty text when its count is 0.
    QString howManyChangesToDrive(const QString& root, int onSide, int withSide);
    QString howManyDeletesFromDrive(const QString& root, int onSide, int withSide);
    QString howManyMovesOnDrive(const QString& root, int onSide, int withSide);
    QString howManyAlreadyOnDrive(const QString& root, int onSide, int withSide);
    qint64 howManyChangesToDriveInt(const QString& root, int onSide, int withSide);
    qint64 howManyDeletesFromDriveInt(const QString& root, int onSide, int withSide);

private:
    struct Counts {
        qint64 count = 0;
        qint64 bytes = 0;
    };
    // The count and bytes of one query; with two sums the bytes are the first, or the second
    // when the first is 0.
    Counts query(const QString& sql, const QString& root, int withSide);

    core::AppContext& ctx_;
    core::SideDatabases& databases_;
};

} // namespace syncengine
