#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

// Memory about to be filled whole: its pages are mapped in one call rather than
// at a fault each, which costs half as much again. Only a hint: where the
// system cannot, the pages are mapped as they are first touched.
inline void MapAhead(void *data, std::size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    const auto pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(data) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (std::uintptr_t(data) + size) & ~(pageSize - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}
