#ifndef QX_IMAGEIO_QXMEMORYFILE_H
#define QX_IMAGEIO_QXMEMORYFILE_H

/// A process-wide table of in-memory files, addressed by an int handle
/// (the table index). The functions never throw: a failure returns -1 and
/// sets errno (22 bad argument, 24 table full, 77 entry not open or in the
/// wrong mode, 122 a block could not be allocated or grown).
///
/// Modes (only the first character of the mode string counts):
///  - 'r': reads the caller's bytes in place; they are never copied, grown
///    or freed and stay the caller's.
///  - 'w': writes into a block allocated with malloc.
///  - 'a': appends; with data, the caller's block is grown with realloc (so
///    it must come from malloc), without data as 'w'.
/// Closing a writing entry does not free its block: the opener takes it
/// with mem_map and frees it.
/// Notes:
///  (1) A handle that was never opened, such as the -1 of a failed open,
///      counts as an entry that is not open.
///  (2) The table grows as entries are opened: any number of threads may
///      open and close entries at once (up to about a million open entries
///      in all; beyond, errno 24). An open entry is used by one thread at a
///      time, normally the one that opened it.

/// Opens the lowest free entry; returns its handle.
/// 'r' needs non-null data (else errno 22); 'w' needs null data (else
/// errno 22); a negative size is errno 22.
int mem_open(void* data, int size, const char* mode);

/// Copies `count` bytes at the position when all of them are there and
/// returns count; when fewer remain, copies nothing and returns 0.
/// Only mode 'r' reads (else errno 77).
int mem_read(int handle, void* dest, int count);

/// Reads one text line into `dest` (capacity bytes, zero-terminated),
/// without its line feed. Returns the number of bytes copied.
/// Notes:
///  (1) Returns 0 without reading when fewer than `capacity` bytes remain,
///      however short the line is.
///  (2) Line feeds before and after the line are skipped, so blank lines
///      are never returned; a carriage return stays in the line.
///  (3) At most capacity - 1 bytes are copied; a capacity below 1 is errno 22.
int mem_gets(int handle, char* dest, int capacity);

/// Writes `count` bytes and returns count. Mode 'w' writes at the position
/// (growing the size when it passes the end); mode 'a' always appends.
/// Mode 'r' entries cannot be written (errno 77).
int mem_write(int handle, const void* source, int count);

/// Moves the position (whence 0 start, 1 current, 2 end) and returns it.
/// A negative result or an unknown whence is errno 22. A target beyond the
/// size grows the block of a writing entry (zero-filled); the size stays.
int mem_seek(int handle, int offset, int whence);

/// The size in bytes.
int mem_size(int handle);

/// Stores the entry's data pointer and size; returns 0.
int mem_map(int handle, void** data, int* size);

/// Does nothing; returns 0.
int mem_unmap(int handle, void* data, int size);

/// Frees the entry (not its block); returns 0.
int mem_close(int handle);

#endif
