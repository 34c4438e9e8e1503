#pragma once
// The reader's table of shared texts: one QString for each short text met, found by its bytes.
// A library of fifty thousand tracks puts tens of thousands of texts in it (names and albums that
// repeat a few times each), so it is one of the larger things a load builds. Its table are kept
// in one mapping that the kernel may back with huge pages, with the text's bytes in the slot
// itself: a look-up reads one slot, and the table costs a handful of page faults where a node per
// text in the heap cost hundreds (on a virtual machine each fault is a trap to the host).

#include "library/hugepages.h"

#include <QByteArrayView>
#include <QHashSeed>
#include <QString>

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace library::xmlread {

class SharedTexts {
public:
    // The longest text the table holds: artists, albums, genres and kinds are shorter, and the
    // longer texts (locations, comments) seldom repeat.
    static constexpr qsizetype kLongest = 48;

    SharedTexts() = default;
    SharedTexts(const SharedTexts&) = delete;
    SharedTexts& operator=(const SharedTexts&) = delete;
    ~SharedTexts() { release(slots_, mask_); }

    // The text of these bytes, or nullptr when the table has none (or the bytes are too long).
    const QString* find(QByteArrayView bytes) const {
        if (bytes.size() > kLongest || !slots_)
            return nullptr;
        const quint64 h = hash(bytes);
        const quint32 tag = tagOf(h);
        for (size_t i = size_t(h) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.tag == 0)
                return nullptr;
            if (s.tag == tag && s.size == quint32(bytes.size()) &&
                std::memcmp(s.bytes, bytes.data(), size_t(bytes.size())) == 0)
                return s.text();
        }
    }

    // Adds the text of bytes the table does not hold yet; false when they are too long or no room
    // can be had (the caller then goes on without sharing this text).
    bool insert(QByteArrayView bytes, const QString& text) {
        if (bytes.size() > kLongest)
            return false;
        // Half full at most, so that a miss ends after a slot or two.
        if ((count_ + 1) * 2 > capacity() && !grow())
            return false;
        const quint64 h = hash(bytes);
        Slot& s = freeSlot(slots_, mask_, h);
        s.tag = tagOf(h);
        s.size = quint32(bytes.size());
        std::memcpy(s.bytes, bytes.data(), size_t(bytes.size()));
        new (s.storage) QString(text);
        ++count_;
        return true;
    }

private:
    struct Slot {
        quint32 tag; // 0 for a free slot
        quint32 size;
        char bytes[kLongest];
        alignas(QString) unsigned char storage[sizeof(QString)];
        QString* text() { return std::launder(reinterpret_cast<QString*>(storage)); }
        const QString* text() const { return std::launder(reinterpret_cast<const QString*>(storage)); }
    };
    // The first table fills a couple of huge pages rather than growing through sizes made of
    // ordinary ones, each of which would be faulted in page by page and then copied.
    static constexpr size_t kFirstSlots = 32768;

    size_t capacity() const { return slots_ ? mask_ + 1 : 0; }

    // Seeded as Qt seeds its own hashes, so that a file made to collide on one run does not on the
    // next; the bytes are mixed a word at a time.
    static quint64 hash(QByteArrayView bytes) {
        static const quint64 seed = quint64(QHashSeed::globalSeed()) | 1;
        constexpr quint64 kMul = 0x9E3779B97F4A7C15ull;
        quint64 h = seed ^ (quint64(bytes.size()) * kMul);
        const char* p = bytes.data();
        qsizetype left = bytes.size();
        for (; left >= 8; p += 8, left -= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * kMul;
            h ^= h >> 32;
        }
        if (left > 0) {
            quint64 w = 0;
            std::memcpy(&w, p, size_t(left));
            h = (h ^ w) * kMul;
            h ^= h >> 32;
        }
        h *= kMul;
        return h ^ (h >> 29);
    }
    static quint32 tagOf(quint64 h) { return quint32(h >> 32) | 1; }

    static Slot& freeSlot(Slot* table, size_t mask, quint64 h) {
        size_t i = size_t(h) & mask;
        while (table[i].tag != 0)
            i = (i + 1) & mask;
        return table[i];
    }

    static Slot* map(size_t count) { return static_cast<Slot*>(mapHuge(count * sizeof(Slot))); }

    static void release(Slot* table, size_t mask) {
        if (!table)
            return;
        for (size_t i = 0; i <= mask; ++i)
            if (table[i].tag != 0)
                table[i].text()->~QString();
        unmapHuge(table, (mask + 1) * sizeof(Slot));
    }

    bool grow() {
        const size_t count = slots_ ? 2 * (mask_ + 1) : kFirstSlots;
        Slot* const table = map(count);
        if (!table)
            return false;
        const size_t mask = count - 1;
        if (slots_) {
            for (size_t i = 0; i <= mask_; ++i) {
                Slot& from = slots_[i];
                if (from.tag == 0)
                    continue;
                Slot& to = freeSlot(table, mask, hash(QByteArrayView(from.bytes, from.size)));
                to.tag = from.tag;
                to.size = from.size;
                std::memcpy(to.bytes, from.bytes, from.size);
                new (to.storage) QString(std::move(*from.text()));
            }
            release(slots_, mask_);
        }
        slots_ = table;
        mask_ = mask;
        return true;
    }

    Slot* slots_ = nullptr;
    size_t mask_ = 0;
    size_t count_ = 0;
};

} // namespace library::xmlread
