#include "platform/sqlitedb.h"

#include "platform/logging.h"

#include <sqlite3.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {

// A prepared statement shared between the connection's cache and the result reading it. The
// connection finalises it at close, so a result that outlives its unit of work reads nothing
// instead of touching a freed handle.
struct PreparedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
    bool cached = false;

    void finalize() {
        if (stmt)
            sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    // Makes the statement ready for its next use; the values bound last are dropped.
    void release() {
        if (stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        inUse = false;
    }
    ~PreparedStatement() { finalize(); }
};

SqlValue::SqlValue(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return;
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        value_ = qint64(v.toLongLong());
        break;
    case QMetaType::Float:
    case QMetaType::Double:
        value_ = v.toDouble();
        break;
    case QMetaType::QByteArray:
        value_ = v.toByteArray();
        break;
    default:
        value_ = v.toString();
        break;
    }
}

const QString& SqlValue::text() const {
    static const QString none;
    const QString* v = std::get_if<QString>(&value_);
    return v ? *v : none;
}

const QByteArray& SqlValue::blob() const {
    static const QByteArray none;
    const QByteArray* v = std::get_if<QByteArray>(&value_);
    return v ? *v : none;
}

const QByteArray& SqlValue::utf8() const {
    static const QByteArray none;
    const Utf8Text* v = std::get_if<Utf8Text>(&value_);
    return v ? v->bytes : none;
}

void encodeTexts(SqlArgs& args) {
    // Each text converted so far, held so that its characters stay where they are while the list
    // is gone through: the same characters are the same text.
    struct Done {
        QString text;
        QByteArray bytes;
    };
    std::vector<Done> done;
    done.reserve(args.size());
    for (SqlValue& value : args) {
        if (value.kind() != SqlValue::Kind::Text)
            continue;
        const QString text = value.text();
        const auto same = std::find_if(done.begin(), done.end(), [&text](const Done& d) {
            return d.text.constData() == text.constData() && d.text.size() == text.size();
        });
        QByteArray bytes = same != done.end() ? same->bytes : text.toUtf8();
        if (same == done.end())
            done.push_back({text, bytes});
        value = SqlValue(SqlValue::Utf8Text{std::move(bytes)});
    }
}

// ---- SqliteResult

SqliteResult::SqliteResult(std::shared_ptr<PreparedStatement> stmt, SqliteConnection* owner)
    : stmt_(std::move(stmt)), owner_(owner) {}

SqliteResult::SqliteResult(SqliteResult&& other) noexcept {
    *this = std::move(other);
}

SqliteResult& SqliteResult::operator=(SqliteResult&& other) noexcept {
    if (this != &other) {
        close();
        stmt_ = std::move(other.stmt_);
        owner_ = other.owner_;
        names_ = std::move(other.names_);
        onRow_ = other.onRow_;
        other.owner_ = nullptr;
        other.onRow_ = false;
    }
    return *this;
}

SqliteResult::~SqliteResult() {
    close();
}

sqlite3_stmt* SqliteResult::handle() const {
    return stmt_ ? stmt_->stmt : nullptr;
}

bool SqliteResult::next() {
    onRow_ = false;
    sqlite3_stmt* stmt = handle();
    if (!stmt)
        return false;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        onRow_ = true;
        return true;
    }
    if (rc != SQLITE_DONE && owner_)
        owner_->takeError();
    return false;
}

void SqliteResult::close() {
    if (stmt_) {
        stmt_->release();
        stmt_.reset();
    }
    onRow_ = false;
}

int SqliteResult::columnCount() const {
    sqlite3_stmt* stmt = handle();
    return stmt ? sqlite3_column_count(stmt) : 0;
}

QString SqliteResult::columnName(int column) const {
    sqlite3_stmt* stmt = handle();
    if (!stmt || column < 0 || column >= sqlite3_column_count(stmt))
        return QString();
    return QString::fromUtf8(sqlite3_column_name(stmt, column));
}

int SqliteResult::columnIndex(const QString& name) const {
    sqlite3_stmt* stmt = handle();
    if (!stmt)
        return -1;
    if (names_.isEmpty()) {
        const int n = sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i) {
            const QString col = QString::fromUtf8(sqlite3_column_name(stmt, i)).toLower();
            if (!names_.contains(col))
                names_.insert(col, i); // the first of two equal names wins
        }
    }
    return names_.value(name.toLower(), -1);
}

bool SqliteResult::validColumn(int column) const {
    return onRow_ && handle() && column >= 0 && column < sqlite3_column_count(handle());
}

bool SqliteResult::isNull(int column) const {
    return !validColumn(column) || sqlite3_column_type(handle(), column) == SQLITE_NULL;
}

qint64 SqliteResult::longLongInt(int column) const {
    return validColumn(column) ? sqlite3_column_int64(handle(), column) : 0;
}

double SqliteResult::doubleValue(int column) const {
    return validColumn(column) ? sqlite3_column_double(handle(), column) : 0.0;
}

QString SqliteResult::text(int column) const {
    if (isNull(column))
        return QString();
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle(), column));
    const int size = sqlite3_column_bytes(handle(), column);
    return bytes ? QString::fromUtf8(bytes, size) : QString(QLatin1String(""));
}

QByteArray SqliteResult::blob(int column) const {
    if (isNull(column))
        return QByteArray();
    const void* bytes = sqlite3_column_blob(handle(), column);
    const int size = sqlite3_column_bytes(handle(), column);
    return bytes ? QByteArray(static_cast<const char*>(bytes), size) : QByteArray("");
}

QByteArrayView SqliteResult::bytes(int column) const {
    if (isNull(column))
        return QByteArrayView();
    const void* data = sqlite3_column_blob(handle(), column);
    const int size = sqlite3_column_bytes(handle(), column);
    return data ? QByteArrayView(static_cast<const char*>(data), size) : QByteArrayView();
}

QVariant SqliteResult::value(int column) const {
    if (!validColumn(column))
        return QVariant();
    switch (sqlite3_column_type(handle(), column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(handle(), column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(handle(), column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB:
        return QVariant(blob(column));
    default:
        return QVariant();
    }
}

// ---- SqliteConnection

SqliteConnection::~SqliteConnection() {
    close();
}

namespace {

// SQLite counts every allocation under one process-wide mutex unless told not to before its first
// use. Nothing here reads those counts, and the thread writing a side's rows would take and drop
// that mutex several times for each row, while the other side's thread contends for it.
void configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

bool SqliteConnection::open(const QString& path, int flags) {
    configureLibrary();
    close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        setError(rc, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return false;
    }
    db_ = db;
    clearError();
    return true;
}

void SqliteConnection::close() {
    for (auto& stmt : cache_)
        stmt->finalize();
    cache_.clear();
    for (auto& weak : extra_)
        if (auto stmt = weak.lock())
            stmt->finalize();
    extra_.clear();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqliteConnection::setError(int code, const QString& message) {
    errorCode_ = code;
    errorMessage_ = message;
}

void SqliteConnection::takeError() {
    if (db_)
        setError(sqlite3_errcode(db_), QString::fromUtf8(sqlite3_errmsg(db_)));
    else
        setError(SQLITE_MISUSE, QStringLiteral("database is closed"));
}

std::shared_ptr<PreparedStatement> SqliteConnection::prepare(const QString& sql) {
    if (!db_) {
        setError(SQLITE_MISUSE, QStringLiteral("database is closed"));
        return nullptr;
    }
    auto found = cache_.constFind(sql);
    if (found != cache_.constEnd() && !found.value()->inUse) {
        found.value()->inUse = true;
        return found.value();
    }
    auto stmt = std::make_shared<PreparedStatement>();
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), &stmt->stmt, nullptr);
    if (rc != SQLITE_OK || !stmt->stmt) {
        if (rc != SQLITE_OK)
            takeError();
        else
            setError(SQLITE_MISUSE, QStringLiteral("empty statement"));
        return nullptr;
    }
    ++prepareCount_;
    stmt->inUse = true;
    if (found == cache_.constEnd()) {
        stmt->cached = true;
        cache_.insert(sql, stmt);
    } else {
        // The cached copy is being read by an open result (a query inside a query): this one is
        // used once and finalised when its user lets go.
        std::erase_if(extra_, [](const std::weak_ptr<PreparedStatement>& w) { return w.expired(); });
        extra_.push_back(stmt);
    }
    return stmt;
}

bool SqliteConnection::bind(sqlite3_stmt* stmt, const SqlArgs& args, std::vector<QByteArray>* held) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != int(args.size())) {
        setError(SQLITE_RANGE,
                 QStringLiteral("statement takes %1 values, %2 given").arg(expected).arg(args.size()));
        return false;
    }
    // An upsert binds most of its texts twice (once to insert, once to update): a text that
    // shares its characters with an earlier one is converted once.
    std::vector<int> heldIndex;
    if (held) {
        held->reserve(args.size());
        heldIndex.assign(args.size(), -1);
    }
    const auto destructor = held ? SQLITE_STATIC : SQLITE_TRANSIENT;
    for (int i = 0; i < expected; ++i) {
        const SqlValue& v = args[size_t(i)];
        int rc = SQLITE_OK;
        switch (v.kind()) {
        case SqlValue::Kind::Null:
            rc = sqlite3_bind_null(stmt, i + 1);
            break;
        case SqlValue::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, i + 1, v.integer());
            break;
        case SqlValue::Kind::Real:
            rc = sqlite3_bind_double(stmt, i + 1, v.real());
            break;
        case SqlValue::Kind::Text: {
            if (!held) {
                const QByteArray utf8 = v.text().toUtf8();
                rc = sqlite3_bind_text64(stmt, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            int at = -1;
            for (int j = 0; j < i && at < 0; ++j) {
                const SqlValue& earlier = args[size_t(j)];
                if (heldIndex[size_t(j)] >= 0 && earlier.kind() == SqlValue::Kind::Text &&
                    earlier.text().constData() == v.text().constData() &&
                    earlier.text().size() == v.text().size())
                    at = heldIndex[size_t(j)];
            }
            if (at < 0) {
                at = int(held->size());
                held->push_back(v.text().toUtf8());
            }
            heldIndex[size_t(i)] = at;
            const QByteArray& utf8 = (*held)[size_t(at)];
            rc = sqlite3_bind_text64(stmt, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
        case SqlValue::Kind::Blob:
            rc = sqlite3_bind_blob64(stmt, i + 1, v.blob().constData(), sqlite3_uint64(v.blob().size()),
                                     destructor);
            break;
        case SqlValue::Kind::Utf8:
            rc = sqlite3_bind_text64(stmt, i + 1, v.utf8().constData(), sqlite3_uint64(v.utf8().size()),
                                     destructor, SQLITE_UTF8);
            break;
        }
        if (rc != SQLITE_OK) {
            takeError();
            return false;
        }
    }
    return true;
}

bool SqliteConnection::executeUpdate(const QString& sql, const SqlArgs& args) {
    clearError();
    auto stmt = prepare(sql);
    if (!stmt)
        return false;
    // The statement is stepped and released before this returns, so it may read the values
    // where they are.
    std::vector<QByteArray> held;
    if (!bind(stmt->stmt, args, &held)) {
        stmt->release();
        return false;
    }
    int rc;
    // Statements such as "PRAGMA journal_mode=..." answer with a row; step past it.
    while ((rc = sqlite3_step(stmt->stmt)) == SQLITE_ROW) {
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        takeError();
    stmt->release();
    return ok;
}

SqliteResult SqliteConnection::executeQuery(const QString& sql, const SqlArgs& args) {
    clearError();
    auto stmt = prepare(sql);
    if (!stmt)
        return SqliteResult();
    if (!bind(stmt->stmt, args)) {
        stmt->release();
        return SqliteResult();
    }
    return SqliteResult(std::move(stmt), this);
}

int SqliteConnection::changes() const {
    return db_ ? sqlite3_changes(db_) : 0;
}

// ---- SqliteQueue

SqliteQueue::SqliteQueue(QString path, const QString& label)
    : path_(std::move(path)), db_(std::make_unique<SqliteConnection>()),
      queue_(std::make_unique<SerialQueue>(label)) {}

std::shared_ptr<SqliteQueue> SqliteQueue::open(const QString& path, int flags, const QStringList& setup,
                                               const QString& queueLabel) {
    std::shared_ptr<SqliteQueue> q(new SqliteQueue(path, queueLabel));
    bool ok = false;
    q->queue_->sync([&] {
        ok = q->db_->open(path, flags);
        // SQLite reads the file only when a statement needs it: a file that is not a database
        // shows itself here, and a connection to it would fail every statement of a sync.
        for (const QString& sql : setup) {
            if (ok && !q->db_->executeUpdate(sql)) {
                logTo(LogChannel::General, LogLevel::Error, "Setting up %@ failed: %@", sql,
                      q->db_->lastErrorMessage());
                ok = false;
            }
        }
    });
    if (!ok)
        return nullptr;
    return q;
}

SqliteQueue::~SqliteQueue() {
    // The connection belongs to the queue's thread; close it there, then stop the thread.
    if (queue_->isCurrent())
        db_->close();
    else
        queue_->sync([this] { db_->close(); });
}

bool SqliteQueue::inDatabase(const std::function<void(SqliteConnection&)>& work) {
    bool ran = false;
    const auto unit = [&] {
        if (!db_->isOpen()) {
            logTo(LogChannel::General, LogLevel::Error,
                  "Database work for %@ skipped: the database is closed", path_);
            return;
        }
        work(*db_);
        ran = true;
    };
    if (queue_->isCurrent()) {
        queue_->sync(unit); // caught and run in place by the queue
        return ran;
    }
    // A unit is mostly one single-row statement of a few microseconds, while putting a sleeping
    // thread back to work costs more than that: the caller watches for the end a little before it
    // sleeps. The flag is shared so that the queue may still touch it after the caller has left.
    auto done = std::make_shared<std::atomic<bool>>(false);
    queue_->async([&unit, done] {
        unit();
        done->store(true, std::memory_order_release);
        done->notify_one();
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (int i = 1; !done->load(std::memory_order_acquire); ++i) {
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
            done->wait(false, std::memory_order_acquire);
            break;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
    return ran;
}

void SqliteQueue::inDatabaseAsync(std::function<void(SqliteConnection&)> work,
                                  std::function<void()> refused) {
    // The queue belongs to this object and is stopped (after its work) before the connection
    // goes, so the unit may use both.
    const bool queued = queue_->async([this, work = std::move(work), refused] {
        if (!db_->isOpen()) {
            logTo(LogChannel::General, LogLevel::Error,
                  "Database work for %@ skipped: the database is closed", path_);
            if (refused)
                refused();
            return;
        }
        work(*db_);
    });
    if (!queued && refused)
        refused();
}

void SqliteQueue::close() {
    queue_->sync([this] { db_->close(); });
}

void keepFreedMemoryForReuse() {
    // A fixed mapping limit also stops the C library from moving it as blocks come and go.
    mallopt(M_MMAP_THRESHOLD, kMappedBlockLimit);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}

} // namespace platform
