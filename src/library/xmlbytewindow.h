#pragma once
// The bytes the library file reader works on: where they come from (ByteSource), the window they
// are read into (Window), and the store that keeps short byte strings for the whole load
// (ByteStore). Used by libraryxmlreader.cpp alone, through xmllexer.h and plistvalues.h.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace library::xmlread {

// Where the parser's bytes come from when they are not all in memory from the start: `more`
// appends the next bytes of the file at `to` (at most `room`) and answers how many, 0 at the end
// of the file, or -1 when the read failed (`error` says why).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 more(char* to, qint64 room) = 0;
    virtual QString error() const = 0;
};

// The window a file is read through. Its address range is reserved once, at most a few chunks
// of it are ever written, and it never moves, so every pointer into it stays valid while the
// file is read. Consumed bytes are dropped only between the entries of a dictionary or an array
// (settle()), where nothing refers to them any more; the rest move down to the start.
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        if (mapped_)
            ::munmap(mapped_, mappedSize_);
    }

    // Reserves the address range without taking memory: pages are made usable as bytes arrive.
    // The range starts at a huge page's boundary and asks for huge pages: the few megabytes the
    // window uses over and over then cost a fault or two rather than one per page.
    bool reserve(qint64 size) {
        const size_t bytes = static_cast<size_t>(size) + size_t(kStep);
        void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return false;
        mapped_ = p;
        mappedSize_ = bytes;
        base_ = reinterpret_cast<char*>((reinterpret_cast<quintptr>(p) + kStep - 1) & ~quintptr(kStep - 1));
        reserved_ = size;
        // A request, not a promise: without huge pages the window is faulted in page by page.
        ::madvise(base_, static_cast<size_t>(size), MADV_HUGEPAGE);
        return true;
    }
    char* base() const { return base_; }
    qint64 reserved() const { return reserved_; }
    // Makes the first `size` bytes usable; false when memory is short.
    bool commit(qint64 size) {
        if (size <= committed_)
            return true;
        const qint64 to = std::min(reserved_, (size + kStep - 1) / kStep * kStep);
        if (::mprotect(base_ + committed_, static_cast<size_t>(to - committed_), PROT_READ | PROT_WRITE) != 0)
            return false;
        committed_ = to;
        return true;
    }

private:
    // Bytes are made usable a huge page at a time, so that a huge page lies whole in the usable
    // part.
    static constexpr qint64 kStep = qint64(2) << 20;
    void* mapped_ = nullptr;
    size_t mappedSize_ = 0;
    char* base_ = nullptr;
    qint64 reserved_ = 0;
    qint64 committed_ = 0;
};

// Bytes are read this many at a time, and consumed ones dropped once there are this many times
// four: the window then stays a few megabytes however large the file, and the pages it touches
// are the same ones over and over. Memory never touched before costs a page fault and a page of
// zeros at its first write, and on a virtual machine often a fault of the host as well; for a
// whole file of a hundred megabytes that was as much as a third of the load.
constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kDropAfter = 4 * kChunk;

// Short byte strings kept for the whole load, packed into a few large blocks rather than one
// allocation each: the views it hands out stay valid until it goes.
class ByteStore {
public:
    QByteArrayView keep(QByteArrayView bytes) {
        constexpr qsizetype kBlock = 64 * 1024;
        if (bytes.size() > kBlock / 4) {
            large_.append(QByteArray(bytes.data(), bytes.size()));
            return QByteArrayView(large_.last());
        }
        if (blocks_.isEmpty() || kBlock - used_ < bytes.size()) {
            blocks_.append(QByteArray(kBlock, Qt::Uninitialized));
            used_ = 0;
        }
        char* at = blocks_.last().data() + used_;
        std::memcpy(at, bytes.data(), static_cast<size_t>(bytes.size()));
        used_ += bytes.size();
        return QByteArrayView(at, bytes.size());
    }

private:
    QList<QByteArray> blocks_; // the last one is being filled
    QList<QByteArray> large_;
    qsizetype used_ = 0;
};

} // namespace library::xmlread
