// glibc serves a block of at least its mmap threshold (128 KiB at start) from a mapping of
// its own, unmapped again at free. But the first such block freed raises the threshold to
// its size, and from then on blocks up to that size come from the heap of the allocating
// thread's arena. A recording makes large short-lived blocks every second on whichever
// pool thread runs the work: libavformat's fragment buffer (grown to megabytes, freed at
// each fragment), key-frame packets. Each arena then keeps megabytes it never returns,
// and arenas only multiply, so the resident size grows for as long as the recording runs.
// A threshold that is set is never moved: every large block goes back at free.
#include <standin/process_entry.h>

#include <malloc.h>

namespace Standin
{
    bool ReturnLargeBlocksAtFree()
    {
        return mallopt(M_MMAP_THRESHOLD, int(LargeBlockBytes)) == 1;
    }
} // namespace Standin
