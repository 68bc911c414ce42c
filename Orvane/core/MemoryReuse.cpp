#include "MemoryReuse.h"

#include <QObject>
#include <QTimer>

#include <malloc.h>

void KeepFreedMemoryForReuse(QObject* owner, int trimIntervalMs) {
    // Blocks up to the largest the allocator allows stay on the heap, and its top is not
    // trimmed on every free; the timer below gives the unused part back instead.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [] { malloc_trim(0); });
    timer->start(trimIntervalMs);
}
