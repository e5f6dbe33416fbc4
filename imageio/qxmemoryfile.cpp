// The in-memory file table. Its read, write, seek, size, map, unmap and close
// functions have the argument shapes of libtiff's client I/O procedures, so
// the TIFF handler can serve buffers through them.
#include "imageio/qxmemoryfile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// errno values of the table's contract.
constexpr int kErrInvalid = 22;
constexpr int kErrTableFull = 24;
constexpr int kErrNotOpen = 77;
constexpr int kErrNoSpace = 122;

constexpr int kStateFree = -1;
constexpr int kStateOpen = 0;

struct MemoryFile {
    int state = kStateFree;
    unsigned char* data = nullptr;
    int size = 0;
    int position = 0;
    char mode = 0;
    // Bytes allocated for a writing entry; the block grows geometrically so
    // a writer emitting a few bytes at a time stays linear.
    int capacity = 0;
};

// The table grows in chunks that never move once made, so a thread using
// its open entry never races another thread's open that adds a chunk. Only
// the cap on chunks bounds the number of open entries (about a million,
// far beyond any number of loads running at once).
constexpr int kChunkEntries = 64;
constexpr int kMaxChunks = 1 << 14;
std::atomic<MemoryFile*> chunks[kMaxChunks];
int chunkCount = 0;  // chunks made so far; guarded by tableMutex
// Guards claiming and releasing entries and adding chunks, so threads
// opening buffers at once never get the same entry. An open entry is used
// by its opener alone.
std::mutex tableMutex;

// The entry behind `handle` when its chunk exists, else null.
MemoryFile* entryAt(int handle) {
    if (handle < 0 || handle >= kMaxChunks * kChunkEntries) return nullptr;
    MemoryFile* chunk = chunks[handle / kChunkEntries].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[handle % kChunkEntries] : nullptr;
}

// The lowest free handle, adding a chunk when all are taken; -1 at the cap.
// Called with tableMutex held.
int claimLowestFree() {
    for (int c = 0; c < chunkCount; ++c) {
        MemoryFile* chunk = chunks[c].load(std::memory_order_relaxed);
        for (int i = 0; i < kChunkEntries; ++i) {
            if (chunk[i].state == kStateFree) return c * kChunkEntries + i;
        }
    }
    if (chunkCount == kMaxChunks) return -1;
    auto* chunk = new (std::nothrow) MemoryFile[kChunkEntries];
    if (chunk == nullptr) return -1;
    chunks[chunkCount].store(chunk, std::memory_order_release);
    return kChunkEntries * chunkCount++;
}

int fail(int error) {
    errno = error;
    return -1;
}

// The open entry behind `handle`, or null (handles outside the table included).
MemoryFile* openEntry(int handle) {
    MemoryFile* f = entryAt(handle);
    return f != nullptr && f->state == kStateOpen ? f : nullptr;
}

bool isWriting(const MemoryFile& f) { return f.mode == 'w' || f.mode == 'a'; }

// Makes room for `needed` bytes in a writing entry; new bytes read as zero.
// On failure the entry keeps its old block.
bool reserve(MemoryFile& f, int64_t needed) {
    if (needed <= f.capacity) return true;
    if (needed > INT_MAX) return false;
    int64_t grown = f.capacity > 0 ? static_cast<int64_t>(f.capacity) * 2 : 256;
    if (grown < needed) grown = needed;
    if (grown > INT_MAX) grown = INT_MAX;
    void* block = std::realloc(f.data, static_cast<std::size_t>(grown));
    if (block == nullptr) return false;
    f.data = static_cast<unsigned char*>(block);
    std::memset(f.data + f.capacity, 0, static_cast<std::size_t>(grown - f.capacity));
    f.capacity = static_cast<int>(grown);
    return true;
}
}  // namespace

int mem_open(void* data, int size, const char* mode) {
    if (mode == nullptr || size < 0) return fail(kErrInvalid);
    const char kind = mode[0];
    if (kind != 'r' && kind != 'w' && kind != 'a') return fail(kErrInvalid);
    if (kind == 'r' && data == nullptr) return fail(kErrInvalid);
    if (kind == 'w' && data != nullptr) return fail(kErrInvalid);

    std::lock_guard<std::mutex> lock(tableMutex);
    const int handle = claimLowestFree();
    if (handle < 0) return fail(kErrTableFull);

    MemoryFile f;
    f.state = kStateOpen;
    f.mode = kind;
    if (data != nullptr) {
        f.data = static_cast<unsigned char*>(data);
        f.size = size;
        f.capacity = size;
    } else {
        // A fresh writing block: empty, but a real allocation the opener can free.
        f.data = static_cast<unsigned char*>(std::malloc(1));
        if (f.data == nullptr) return fail(kErrNoSpace);
        f.capacity = 1;
        f.data[0] = 0;
    }
    *entryAt(handle) = f;
    return handle;
}

int mem_read(int handle, void* dest, int count) {
    MemoryFile* f = openEntry(handle);
    if (f == nullptr || f->mode != 'r') return fail(kErrNotOpen);
    if (count < 0 || (dest == nullptr && count > 0)) return fail(kErrInvalid);
    if (static_cast<int64_t>(f->position) + count > f->size) return 0;
    if (count > 0) std::memcpy(dest, f->data + f->position, static_cast<std::size_t>(count));
    f->position += count;
    return count;
}

int mem_gets(int handle, char* dest, int capacity) {
    MemoryFile* f = openEntry(handle);
    if (f == nullptr || f->mode != 'r') return fail(kErrNotOpen);
    if (capacity < 1 || dest == nullptr) return fail(kErrInvalid);
    if (static_cast<int64_t>(f->position) + capacity > f->size) return 0;

    const unsigned char* bytes = f->data;
    int pos = f->position;
    while (pos < f->size && bytes[pos] == '\n') ++pos;
    int copied = 0;
    while (pos < f->size && bytes[pos] != '\n' && copied < capacity - 1) {
        dest[copied++] = static_cast<char>(bytes[pos++]);
    }
    dest[copied] = '\0';
    while (pos < f->size && bytes[pos] == '\n') ++pos;
    f->position = pos;
    return copied;
}

int mem_write(int handle, const void* source, int count) {
    MemoryFile* f = openEntry(handle);
    if (f == nullptr || !isWriting(*f)) return fail(kErrNotOpen);
    if (count < 0 || (source == nullptr && count > 0)) return fail(kErrInvalid);
    if (f->mode == 'a') f->position = f->size;
    const int64_t end = static_cast<int64_t>(f->position) + count;
    if (!reserve(*f, end)) return fail(kErrNoSpace);
    if (count > 0) std::memcpy(f->data + f->position, source, static_cast<std::size_t>(count));
    f->position = static_cast<int>(end);
    if (end > f->size) f->size = static_cast<int>(end);
    return count;
}

int mem_seek(int handle, int offset, int whence) {
    MemoryFile* f = openEntry(handle);
    if (f == nullptr) return fail(kErrNotOpen);
    int64_t target = 0;
    switch (whence) {
        case 0:
            if (offset < 0) return fail(kErrInvalid);
            target = offset;
            break;
        case 1: target = static_cast<int64_t>(f->position) + offset; break;
        case 2: target = static_cast<int64_t>(f->size) + offset; break;
        default: return fail(kErrInvalid);
    }
    if (target < 0 || target > INT_MAX) return fail(kErrInvalid);
    if (target > f->size && isWriting(*f) && !reserve(*f, target)) return fail(kErrNoSpace);
    f->position = static_cast<int>(target);
    return f->position;
}

int mem_size(int handle) {
    const MemoryFile* f = openEntry(handle);
    if (f == nullptr) return fail(kErrNotOpen);
    return f->size;
}

int mem_map(int handle, void** data, int* size) {
    const MemoryFile* f = openEntry(handle);
    if (f == nullptr) return fail(kErrNotOpen);
    if (data != nullptr) *data = f->data;
    if (size != nullptr) *size = f->size;
    return 0;
}

int mem_unmap(int /*handle*/, void* /*data*/, int /*size*/) { return 0; }

int mem_close(int handle) {
    std::lock_guard<std::mutex> lock(tableMutex);
    MemoryFile* f = openEntry(handle);
    if (f == nullptr) return fail(kErrNotOpen);
    *f = MemoryFile();
    return 0;
}
