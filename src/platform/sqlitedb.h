#pragma once
// A thin layer over the SQLite C API for the side databases. Errors are a flag on the connection,
// never exceptions: callers of the sync mostly go on after a failed statement and only some log it.
//
// SqliteQueue owns one connection and one serial queue; every unit of database work runs on that
// queue while its caller waits, so the connection (opened without SQLite's own mutex) is only
// ever used by one thread at a time. Inside a unit the connection prepares each statement text
// once and keeps it for the life of the connection; values are bound by their own type.

#include "platform/dispatch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// One value to bind to a "?": integer, real, text, blob or NULL. A null QString or QByteArray
// stands for a missing value and binds NULL. One value holds only its own kind: a scan gathers
// tens of thousands of rows of them before they are written, and every byte of a row is memory
// the batch takes from the system again and again.
class SqlValue {
public:
    enum class Kind { Null, Integer, Real, Text, Blob, Utf8 };

    // A text already in UTF-8, bound as it is. See encodeTexts.
    struct Utf8Text {
        QByteArray bytes;
    };

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    SqlValue(T v) : value_(static_cast<qint64>(v)) {}
    SqlValue(double v) : value_(v) {}
    SqlValue(const QString& v) {
        if (!v.isNull())
            value_ = v;
    }
    SqlValue(const QByteArray& v) {
        if (!v.isNull())
            value_ = v;
    }
    SqlValue(Utf8Text v) : value_(std::move(v)) {}
    // A number keeps its own kind (an integer stays an integer, a fraction a real); an invalid
    // variant is NULL. Other types bind as text.
    SqlValue(const QVariant& v);

    // The alternatives are in the order of Kind.
    Kind kind() const { return static_cast<Kind>(value_.index()); }
    qint64 integer() const {
        const qint64* v = std::get_if<qint64>(&value_);
        return v ? *v : 0;
    }
    double real() const {
        const double* v = std::get_if<double>(&value_);
        return v ? *v : 0.0;
    }
    // An empty text or blob for a value of another kind.
    const QString& text() const;
    const QByteArray& blob() const;
    // The bytes of a text made by encodeTexts; empty for a value of another kind.
    const QByteArray& utf8() const;

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray, Utf8Text> value_;
};

using SqlArgs = std::vector<SqlValue>;

// Converts every text of the values to UTF-8 now, on the calling thread, so that the thread that
// binds them later only hands SQLite the bytes. The rows of a sync's scans are made on the scans'
// threads and written on the one database thread each side has, which the conversions kept busy
// for a tenth of its time. A text given twice (an upsert binds most of its texts once to insert
// and once to update) is converted once and its bytes shared.
void encodeTexts(SqlArgs& args);

struct PreparedStatement;

// The rows of one query. Valid inside the unit of work that ran the query; it gives its statement
// back to the connection when closed or destroyed.
class SqliteResult {
public:
    SqliteResult() = default;
    SqliteResult(SqliteResult&&) noexcept;
    SqliteResult& operator=(SqliteResult&&) noexcept;
    ~SqliteResult();

    // Steps to the next row; false at the end or on an error (then the connection's error flag is set).
    bool next();
    void close();

    int columnCount() const;
    QString columnName(int column) const;
    // The index of a column by name, compared without case; -1 when there is none.
    int columnIndex(const QString& name) const;

    bool isNull(int column) const;
    qint64 longLongInt(int column) const;
    double doubleValue(int column) const;
    // The value as SQLite renders it as text (a REAL gives "1234567.0"); a null QString for NULL.
    QString text(int column) const;
    QByteArray blob(int column) const;
    // The bytes of a column as blob() gives them, without a copy: they stay valid only until the
    // next step, a read of the same column in another form, or the close. Empty for NULL.
    QByteArrayView bytes(int column) const;
    // The value by the type it is stored as: qint64, double, QString, QByteArray, or invalid for NULL.
    QVariant value(int column) const;

    // The same by column name; an unknown name reads as NULL.
    bool isNull(const QString& name) const { return isNull(columnIndex(name)); }
    qint64 longLongInt(const QString& name) const { return longLongInt(columnIndex(name)); }
    double doubleValue(const QString& name) const { return doubleValue(columnIndex(name)); }
    QString text(const QString& name) const { return text(columnIndex(name)); }
    QByteArray blob(const QString& name) const { return blob(columnIndex(name)); }
    QVariant value(const QString& name) const { return value(columnIndex(name)); }

private:
    friend class SqliteConnection;
    SqliteResult(std::shared_ptr<PreparedStatement> stmt, class SqliteConnection* owner);
    sqlite3_stmt* handle() const;
    bool validColumn(int column) const;

    std::shared_ptr<PreparedStatement> stmt_;
    SqliteConnection* owner_ = nullptr;
    mutable QHash<QString, int> names_; // lower-cased name -> index, filled on first use
    bool onRow_ = false;
};

class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens the file with the given sqlite3_open_v2 flags. False (and the error text kept) when
    // it cannot be opened.
    bool open(const QString& path, int flags);
    bool isOpen() const { return db_ != nullptr; }
    // Finalises every statement and closes the file. Later statements fail with the error flag.
    void close();

    // Runs a statement that returns no rows. Answers whether it succeeded.
    bool executeUpdate(const QString& sql, const SqlArgs& args = {});
    // Runs a query; step through the result with next().
    SqliteResult executeQuery(const QString& sql, const SqlArgs& args = {});

    // The outcome of the last statement.
    bool hadError() const { return errorCode_ != 0; }
    int lastErrorCode() const { return errorCode_; }
    const QString& lastErrorMessage() const { return errorMessage_; }
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;

    // How many statement texts have been prepared (each once per connection).
    int preparedCount() const { return prepareCount_; }

private:
    friend class SqliteResult;
    std::shared_ptr<PreparedStatement> prepare(const QString& sql);
    // Binds the values. With `held`, texts and blobs are not copied by SQLite: their bytes stay in
    // `held` and in `args`, which must both outlive the statement's next reset.
    bool bind(sqlite3_stmt* stmt, const SqlArgs& args, std::vector<QByteArray>* held = nullptr);
    void setError(int code, const QString& message);
    void takeError();
    void clearError() { setError(0, QString()); }

    sqlite3* db_ = nullptr;
    QHash<QString, std::shared_ptr<PreparedStatement>> cache_;
    std::vector<std::weak_ptr<PreparedStatement>> extra_; // one-off copies of a statement in use
    int errorCode_ = 0;
    QString errorMessage_;
    int prepareCount_ = 0;
};

// One connection and the serial queue that is the only thread using it.
class SqliteQueue {
public:
    // Opens the file on a new queue and runs the setup statements (pragmas) once. nullptr when the
    // file cannot be opened or a setup statement fails (a file that is not a database).
    static std::shared_ptr<SqliteQueue> open(const QString& path, int flags, const QStringList& setup,
                                             const QString& queueLabel);
    ~SqliteQueue();

    const QString& path() const { return path_; }

    // Runs the work on the queue with the connection and waits for it. Work given from a unit
    // already running on this queue is run in place by the queue (and logged), not waited for.
    // Answers false, doing nothing, once the connection has been closed.
    bool inDatabase(const std::function<void(SqliteConnection&)>& work);
    // Queues the work with the connection and returns at once; it runs in order with every other
    // unit. When the queue refuses it, or the connection has been closed by the time it would
    // run, `refused` runs instead (on the caller's thread or the queue's).
    void inDatabaseAsync(std::function<void(SqliteConnection&)> work, std::function<void()> refused = {});

    // Closes the connection as one unit of work; later work does nothing.
    void close();
    bool isCurrent() const { return queue_->isCurrent(); }

private:
    SqliteQueue(QString path, const QString& label);

    QString path_;
    std::unique_ptr<SqliteConnection> db_;
    std::unique_ptr<SerialQueue> queue_;
};

// Called once at the start of a process, before its threads: memory given back to the C library
// stays with the process for its next use instead of going back to the system. A sync frees and
// takes again the same tens of megabytes many times over (each batch of scanned rows, SQLite's
// rollback journal of every large transaction, the marking's reads), and memory taken fresh from
// the system costs a page fault per page, which on some virtual machines costs as much as writing
// the page's rows. Up to this much free memory is kept per heap; blocks below the mapping limit
// come from the heap, so a freed one is reused rather than unmapped.
inline constexpr int kKeptFreeMemory = 64 * 1024 * 1024;
inline constexpr int kMappedBlockLimit = 32 * 1024 * 1024;
void keepFreedMemoryForReuse();

} // namespace platform
