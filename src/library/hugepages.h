#pragma once
// Zeroed memory in a mapping of its own that the kernel may back with huge pages. A load builds
// tables and lists of megabytes that it fills at once; on a virtual machine every first touch of
// an ordinary page is a trap to the host, and a huge page takes one where it took five hundred.

#include <QtGlobal>

#include <cstddef>
#include <sys/mman.h>

namespace library {

constexpr size_t kHugePage = size_t(2) << 20;

// The bytes mapHuge() maps for a request of `bytes`, which unmapHuge() gives back.
inline size_t hugeMapped(size_t bytes) {
    return bytes < kHugePage ? bytes : (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Zeroed memory of at least `bytes`, aligned to a huge page when it is as large as one; nullptr
// when none can be had.
inline void* mapHuge(size_t bytes) {
    const size_t rounded = hugeMapped(bytes);
    if (rounded < kHugePage) {
        void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // One huge page more is mapped and trimmed to an aligned start: mmap promises only page
    // alignment.
    void* p = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    char* const mapped = static_cast<char*>(p);
    char* const start = reinterpret_cast<char*>((reinterpret_cast<quintptr>(mapped) + kHugePage - 1) &
                                                ~quintptr(kHugePage - 1));
    if (start > mapped)
        ::munmap(mapped, size_t(start - mapped));
    if (char* end = start + rounded; end < mapped + rounded + kHugePage)
        ::munmap(end, size_t(mapped + rounded + kHugePage - end));
    // A request, not a promise: without huge pages the memory is faulted in page by page.
    ::madvise(start, rounded, MADV_HUGEPAGE);
    return start;
}

inline void unmapHuge(void* p, size_t bytes) {
    if (p)
        ::munmap(p, hugeMapped(bytes));
}

// Asks for huge pages for the aligned huge pages inside [begin, end) of an ordinary allocation,
// which must not have been touched there yet to get them.
inline void adviseHuge(void* begin, void* end) {
    const quintptr from = (reinterpret_cast<quintptr>(begin) + kHugePage - 1) & ~quintptr(kHugePage - 1);
    const quintptr to = reinterpret_cast<quintptr>(end) & ~quintptr(kHugePage - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), size_t(to - from), MADV_HUGEPAGE);
}

} // namespace library
