#pragma once
// What the program wrote to the status board, write by write and in order: the board merges its
// writes for the window, a test wants to see each (every detail line a loop showed, every bar
// value). Each write comes with the picture as it stood right after it.

#include "core/statusboard.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

namespace testsupport {

class BoardRecord {
public:
    struct Write {
        core::StatusField field;
        QString setter; // "showBar", "barValue", "detail"...
        core::StatusSnapshot after;
    };

    // Starts recording every write the board takes from now on (one record per board).
    void attach(core::StatusBoard& board) {
        board.setWriteTap(
            [store = store_](core::StatusField field, const char* setter, const core::StatusSnapshot& after) {
                QMutexLocker lock(&store->mutex);
                store->writes.append({field, QString::fromLatin1(setter), after});
            });
    }

    // A mark of the test's own among the writes (a hook that ran): a write of no field (Count)
    // whose setter is the text.
    void note(const QString& text) {
        QMutexLocker lock(&store_->mutex);
        store_->writes.append({core::StatusField::Count, text, {}});
    }

    QList<Write> writes() const {
        QMutexLocker lock(&store_->mutex);
        return store_->writes;
    }
    void clear() {
        QMutexLocker lock(&store_->mutex);
        store_->writes.clear();
    }

    // What `get` reads from the picture after every write of the field, in order; with setters
    // given, only after writes by those setters.
    template <typename Get>
    auto values(core::StatusField field, Get get, const QStringList& setters = {}) const {
        QList<std::invoke_result_t<Get, const core::StatusSnapshot&>> out;
        for (const Write& w : writes())
            if (w.field == field && (setters.isEmpty() || setters.contains(w.setter)))
                out << get(w.after);
        return out;
    }

    // The usual ones: a row's detail line, bar text, bar value (after every write that set a value),
    // the bar's maximum (after every write that set a range), and the progress lines.
    QStringList details(core::StatusRow row) const {
        return values(core::StatusChanges::detailField(row),
                      [row](const auto& s) { return s.row(row).detail; });
    }
    QStringList barTexts(core::StatusRow row) const {
        return values(core::StatusChanges::barTextField(row),
                      [row](const auto& s) { return s.row(row).barText; });
    }
    QList<double> barValues(core::StatusRow row) const {
        return values(core::StatusChanges::barField(row),
                      [row](const auto& s) { return s.row(row).bar.value; },
                      {QStringLiteral("showBar"), QStringLiteral("barValue"), QStringLiteral("edit")});
    }
    QList<double> barMaxima(core::StatusRow row) const {
        return values(core::StatusChanges::barField(row),
                      [row](const auto& s) { return s.row(row).bar.maximum; },
                      {QStringLiteral("showBar"), QStringLiteral("barRange")});
    }
    QStringList progressLines() const {
        return values(core::StatusField::ProgressText, [](const auto& s) { return s.progressText; });
    }

private:
    struct Store {
        QMutex mutex;
        QList<Write> writes;
    };
    // Shared with the board's tap, so a board that outlives this record still writes somewhere.
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

} // namespace testsupport
