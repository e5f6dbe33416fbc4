// The in-memory file table and the two byte streams over files and memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "imageio/qxfilebasedio.h"
#include "imageio/qxmemorybasedio.h"
#include "imageio/qxmemoryfile.h"
#include "qxtesthelpers.h"

namespace {

// Takes a writing entry's block and frees it, as an encoder's caller does.
void closeAndFree(int handle) {
    // The block pointer is taken before mem_close, since the handle is invalid afterwards; a null
    // size pointer asks for the pointer only.
    void* data = nullptr;
    ASSERT_EQ(mem_map(handle, &data, nullptr), 0);
    ASSERT_EQ(mem_close(handle), 0);
    std::free(data);
}

Bytes contentsOf(int handle) {
    void* data = nullptr;
    int size = 0;
    mem_map(handle, &data, &size);
    const auto* bytes = static_cast<const unsigned char*>(data);
    return Bytes(bytes, bytes + size);
}

// Handles come out as 0, 1, 2 and so on, so this test needs every entry closed when it starts.
TEST(MemoryFile, TableGrowsAndReusesTheLowestFreeHandle) {
    // Far more entries open at once than one chunk of the table holds.
    unsigned char byte = 0;
    int handles[150];
    for (int i = 0; i < 150; ++i) {
        handles[i] = mem_open(&byte, 1, "r");
        ASSERT_EQ(handles[i], i);
    }
    EXPECT_EQ(mem_size(handles[149]), 1);
    // 7 is closed before 3, yet reopening gives 3 first and then 7, so the lowest free handle
    // wins, not the most recently freed one.
    ASSERT_EQ(mem_close(handles[7]), 0);
    ASSERT_EQ(mem_close(handles[3]), 0);
    EXPECT_EQ(mem_open(&byte, 1, "r"), 3);
    EXPECT_EQ(mem_open(&byte, 1, "r"), 7);
    // The closes include 3 and 7, which now name the two reopened entries, so the table ends
    // empty.
    for (int h : handles) EXPECT_EQ(mem_close(h), 0);
}

TEST(MemoryFile, OpenChecksModeAndData) {
    unsigned char byte = 0;
    struct Case {
        void* data;
        const char* mode;
    };
    // The refused cases are write mode with caller data, read mode with null data, an unknown mode
    // and an empty mode, and every one sets errno 22.
    for (const Case& c : {Case{&byte, "w"}, Case{nullptr, "r"}, Case{&byte, "x"}, Case{&byte, ""}}) {
        errno = 0;
        EXPECT_EQ(mem_open(c.data, 1, c.mode), -1) << c.mode;
        EXPECT_EQ(errno, 22) << c.mode;
    }
    // A trailing b is accepted after r.
    const int h = mem_open(&byte, 1, "rb");
    ASSERT_GE(h, 0);
    EXPECT_EQ(mem_size(h), 1);
    EXPECT_EQ(mem_close(h), 0);
}

TEST(MemoryFile, ClosedAndOutOfRangeHandlesFailWithErrno77) {
    char line[4];
    unsigned char byte = 0;
    void* data = nullptr;
    // These are the entry points that take a handle, and each must refuse a bad one in the same
    // way.
    const std::function<int(int)> calls[] = {
        [&](int h) { return mem_read(h, &byte, 1); },     [&](int h) { return mem_gets(h, line, 4); },
        [&](int h) { return mem_write(h, &byte, 1); },    [&](int h) { return mem_seek(h, 0, 0); },
        [&](int h) { return mem_size(h); },               [&](int h) { return mem_map(h, &data, nullptr); },
        [&](int h) { return mem_close(h); },
    };
    const int closed = mem_open(&byte, 1, "r");
    ASSERT_EQ(mem_close(closed), 0);
    // The bad handles are a negative one, 20 (beyond the one entry opened here), one far past any
    // table size, and a handle that has just been closed.
    for (int handle : {-1, 20, 1 << 30, closed}) {
        for (const auto& call : calls) {
            errno = 0;
            EXPECT_EQ(call(handle), -1) << handle;
            EXPECT_EQ(errno, 77) << handle;
        }
    }
}

TEST(MemoryFile, ReadNeedsTheWholeCountAndReadMode) {
    unsigned char source[5] = {1, 2, 3, 4, 5};
    unsigned char dest[10] = {};
    const int h = mem_open(source, 5, "r");
    // Reads are all or nothing: asking for 10 of 5 bytes returns 0, and a seek of 0 from the
    // current position then reports 0.
    EXPECT_EQ(mem_read(h, dest, 10), 0);
    EXPECT_EQ(mem_seek(h, 0, 1), 0) << "a short read must not move the position";
    EXPECT_EQ(mem_read(h, dest, 5), 5);
    EXPECT_EQ(dest[4], 5);
    EXPECT_EQ(mem_read(h, dest, 1), 0);
    mem_close(h);

    // A write entry with null data gets its block from the table, and reading from it fails with
    // errno 77.
    const int w = mem_open(nullptr, 0, "w");
    errno = 0;
    EXPECT_EQ(mem_read(w, dest, 1), -1);
    EXPECT_EQ(errno, 77);
    closeAndFree(w);
}

TEST(MemoryFile, GetsSkipsBlankLinesAndNeedsCapacityBytesLeft) {
    // The blank line after P6 is skipped, but the comment comes back as a line of its own, so
    // callers must filter comments themselves.
    std::string text = "P6\n\n# c\n2 2\n255\n";
    text.append(300, 'x');
    const int h = mem_open(&text[0], static_cast<int>(text.size()), "r");
    char line[256];
    for (const char* expected : {"P6", "# c", "2 2", "255"}) {
        EXPECT_EQ(mem_gets(h, line, 256), static_cast<int>(std::strlen(expected)));
        EXPECT_STREQ(line, expected);
    }
    // 300 bytes remain: one more line of at most 255 bytes, then too few.
    EXPECT_EQ(mem_gets(h, line, 256), 255);
    // Only 45 of the 300 bytes remain, fewer than the capacity of 256, so the call returns 0.
    EXPECT_EQ(mem_gets(h, line, 256), 0);
    errno = 0;
    EXPECT_EQ(mem_gets(h, line, 0), -1) << "no room for the terminating zero";
    EXPECT_EQ(errno, 22);
    mem_close(h);

    // Only a line feed ends a line, so the carriage return stays: "ab\r" is 3 bytes and fits in a
    // capacity of 4.
    std::string crlf = "ab\r\ncd";
    const int c = mem_open(&crlf[0], static_cast<int>(crlf.size()), "r");
    EXPECT_EQ(mem_gets(c, line, 4), 3);
    EXPECT_STREQ(line, "ab\r");
    mem_close(c);
}

TEST(MemoryFile, WriteModeOverwritesAndAppendModeAppends) {
    const unsigned char abc[3] = {'a', 'b', 'c'};
    const unsigned char x = 'X';

    // In write mode, seeking to 1 and writing replaces b with X and keeps the size at 3.
    const int w = mem_open(nullptr, 0, "w");
    EXPECT_EQ(mem_write(w, abc, 3), 3);
    EXPECT_EQ(mem_seek(w, 1, 0), 1);
    EXPECT_EQ(mem_write(w, &x, 1), 1);
    EXPECT_EQ(contentsOf(w), (Bytes{'a', 'X', 'c'}));
    closeAndFree(w);

    // In append mode every write goes to the end whatever the position, so X follows c.
    const int a = mem_open(nullptr, 0, "a");
    mem_write(a, abc, 3);
    mem_seek(a, 1, 0);
    mem_write(a, &x, 1);
    EXPECT_EQ(contentsOf(a), (Bytes{'a', 'b', 'c', 'X'}));
    closeAndFree(a);

    // Appending to a caller's malloc'd block grows that block.
    auto* owned = static_cast<unsigned char*>(std::malloc(2));
    owned[0] = '1';
    owned[1] = '2';
    const int b = mem_open(owned, 2, "a");
    mem_write(b, abc, 3);
    EXPECT_EQ(contentsOf(b), (Bytes{'1', '2', 'a', 'b', 'c'}));
    closeAndFree(b);

    // A read-only entry refuses writes with errno 77, the same code as a bad handle.
    unsigned char readOnly[1] = {0};
    const int r = mem_open(readOnly, 1, "r");
    errno = 0;
    EXPECT_EQ(mem_write(r, &x, 1), -1);
    EXPECT_EQ(errno, 77);
    mem_close(r);
}

TEST(MemoryFile, SeekRulesAndGapsReadAsZero) {
    const unsigned char ab[2] = {'a', 'b'};
    const unsigned char z = 'z';
    const int w = mem_open(nullptr, 0, "w");
    mem_write(w, ab, 2);
    errno = 0;
    // Whence 0 counts from the start, 1 from the current position and 2 from the end; a target
    // before the start (-1 from the start, or -3 from an end of 2) or an unknown whence 3 fails.
    EXPECT_EQ(mem_seek(w, -1, 0), -1);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(mem_seek(w, -3, 2), -1);
    EXPECT_EQ(mem_seek(w, 0, 3), -1);
    EXPECT_EQ(mem_seek(w, 0, 2), 2);
    EXPECT_EQ(mem_seek(w, -1, 1), 1);
    // Seeking past the end keeps the size; writing there fills the gap with zeros.
    EXPECT_EQ(mem_seek(w, 6, 0), 6);
    EXPECT_EQ(mem_size(w), 2);
    mem_write(w, &z, 1);
    // Writing z at offset 6 makes the size 7 and leaves offsets 2 to 5 as zeros.
    EXPECT_EQ(contentsOf(w), (Bytes{'a', 'b', 0, 0, 0, 0, 'z'}));
    closeAndFree(w);
}

TEST(MemoryFile, LargeWritesKeepEveryByte) {
    const int w = mem_open(nullptr, 0, "w");
    Bytes expected;
    // 100000 one-byte writes make the block grow many times; the pattern i * 7, truncated to 8
    // bits, shows any byte that is lost or moved.
    for (int i = 0; i < 100000; ++i) {
        const unsigned char b = static_cast<unsigned char>(i * 7);
        ASSERT_EQ(mem_write(w, &b, 1), 1);
        expected.push_back(b);
    }
    EXPECT_EQ(contentsOf(w), expected);
    closeAndFree(w);
}

// ---------------------------------------------------------------------------
// Streams: every check runs over a file and over memory holding the same bytes.

struct StreamKind {
    const char* name;
    // Builds a stream over the given bytes, either through a scratch file or straight from memory.
    std::function<std::unique_ptr<QxIOStream>(const Bytes&)> open;
};

class StreamTest : public ::testing::TestWithParam<StreamKind> {};

std::unique_ptr<QxIOStream> openFileStream(const Bytes& bytes) {
    // Every call rewrites the same scratch path before opening it.
    const std::string path = qxTestScratchDir() + "stream.bin";
    qxTestWriteFile(path, bytes);
    return std::make_unique<QxFileBasedIO>(path.c_str(), "rb");
}

// A memory stream that keeps its bytes alive (the stream reads them in place).
struct ByteHolder {
    Bytes bytes;
};
// ByteHolder is the first base, so its copy of the bytes exists before QxMemoryBasedIO is built
// over bytes.data(), and it outlives the reads.
class OwnedMemoryStream : private ByteHolder, public QxMemoryBasedIO {
public:
    explicit OwnedMemoryStream(const Bytes& b)
        : ByteHolder{b}, QxMemoryBasedIO(bytes.data(), static_cast<int32_t>(bytes.size()), "r") {}
};

std::unique_ptr<QxIOStream> openMemoryStream(const Bytes& bytes) {
    return std::make_unique<OwnedMemoryStream>(bytes);
}

TEST_P(StreamTest, ReadsOrderedIntegers) {
    // 0x50 0x34 read with argument 0 gives 0x3450 = 13392 (little-endian), and with argument 1
    // gives 0x5034 = 20532 (big-endian); the int reads show the same split.
    auto s = GetParam().open({0x50, 0x34, 0x50, 0x34, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(s->qxReadShort(0), 13392);
    EXPECT_EQ(s->qxReadShort(1), 20532);
    EXPECT_EQ(s->qxReadInt(0), 0x04030201);
    EXPECT_EQ(s->qxReadInt(1), 0x01020304);
    // All 12 bytes are consumed by now, so this read starts at the end.
    EXPECT_EQ(s->qxReadInt(0), 0) << "past the end the value is 0";
}

TEST_P(StreamTest, StringReadLineKeepsLineFeedAndEndsAtData) {
    auto s = GetParam().open({'a', 'b', '\n', 'c', 'd'});
    // The line feed is kept, a last line without one is returned as it is, and an empty string
    // marks the end.
    EXPECT_EQ(s->qxReadLine(), "ab\n");
    EXPECT_EQ(s->qxReadLine(), "cd");
    EXPECT_EQ(s->qxReadLine(), "");
    auto t = GetParam().open({'a', 0xFF, 'b'});
    // A 0xFF byte neither ends nor breaks the line.
    EXPECT_EQ(t->qxReadLine(), std::string("a\xff" "b"));
}

// The third argument names the two instances File and Memory in the test output.
INSTANTIATE_TEST_SUITE_P(FileAndMemory, StreamTest,
                         ::testing::Values(StreamKind{"File", openFileStream}, StreamKind{"Memory", openMemoryStream}),
                         [](const ::testing::TestParamInfo<StreamKind>& info) { return info.param.name; });

// Writes the same values through both kinds of stream.
void writeSample(QxIOStream& s) {
    // Argument 0 writes little-endian and 1 big-endian, giving 34 12 and then 12 34 in the
    // expected bytes.
    s.qxWriteShort(0x1234, 0);
    s.qxWriteShort(0x1234, 1);
    s.qxWriteInt(0x01020304, 0);
    s.qxWriteInt(0x01020304, 1);
    s.qxWrite("xy", 2);
}

TEST(Streams, FileAndMemoryWritesAgree) {
    const Bytes expected = {0x34, 0x12, 0x12, 0x34, 4, 3, 2, 1, 1, 2, 3, 4, 'x', 'y'};

    const std::string path = qxTestScratchDir() + "out.bin";
    {
        QxFileBasedIO file(path.c_str(), "wb");
        writeSample(file);
        EXPECT_TRUE(file.qxFlush());
        EXPECT_TRUE(file.qxClose());
        // A second close reports false.
        EXPECT_FALSE(file.qxClose());
    }
    EXPECT_EQ(qxTestReadFile(path), expected);

    QxMemoryBasedIO memory(nullptr, 0, "w");
    writeSample(memory);
    ASSERT_EQ(memory.qxGetSize(), static_cast<int32_t>(expected.size()));
    // The buffer is a malloc'd block the caller owns, so unique_ptr frees it with std::free.
    std::unique_ptr<unsigned char, decltype(&std::free)> block(memory.qxGetBuffer(), &std::free);
    EXPECT_EQ(Bytes(block.get(), block.get() + memory.qxGetSize()), expected);
}

TEST(Streams, FileLineReadActsAsFgetsAndMemoryAsMemGets) {
    const std::string path = qxTestScratchDir() + "lines.txt";
    qxTestWriteFile(path, {'a', 'b', '\n', '\n', 'c'});
    QxFileBasedIO file(path.c_str(), "rb");
    char line[8];
    // The file read returns 1 for each line and 0 at the end, keeps the line feed, and returns a
    // blank line as "\n".
    EXPECT_EQ(file.qxReadLine(line, 8), 1);
    EXPECT_STREQ(line, "ab\n");
    EXPECT_EQ(file.qxReadLine(line, 8), 1);
    EXPECT_STREQ(line, "\n");
    EXPECT_EQ(file.qxReadLine(line, 8), 1);
    EXPECT_STREQ(line, "c");
    EXPECT_EQ(file.qxReadLine(line, 8), 0);

    const Bytes text = {'a', 'b', '\n', '\n', 'c', 'd', 'e'};
    QxMemoryBasedIO memory(text.data(), static_cast<int32_t>(text.size()), "r");
    // The memory read returns the line length and drops the line feed.
    EXPECT_EQ(memory.qxReadLine(line, 3), 2);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(memory.qxReadLine(line, 4), 0) << "3 bytes left, capacity 4";
}

TEST(Streams, FileStreamThatCannotOpenThrowsCode2) {
    const std::string missing = qxTestScratchDir() + "missing/none.bin";
    for (const char* mode : {"rb", "wb"}) {
        std::string message;
        // Both read and write modes throw code 2 with the same message, which names an output file
        // even for "rb".
        EXPECT_EQ(qxTestCodeOf([&] { QxFileBasedIO s(missing.c_str(), mode); }, &message), 2);
        EXPECT_NE(message.find("<QxFileBasedIO::QxFileBasedIO()> Could not open output image file"),
                  std::string::npos);
    }
}

TEST(Streams, MemoryStreamOpenFailureAndCloseNeverTouchOthersEntries) {
    QxMemoryBasedIO failed(nullptr, 0, "r");  // null data in read mode: not opened
    char c = 0;
    EXPECT_EQ(failed.qxRead(&c, 1), -1);
    // A stream that never opened reports size -1 and a null buffer instead of touching the table.
    EXPECT_EQ(failed.qxGetSize(), -1);
    EXPECT_EQ(failed.qxGetBuffer(), nullptr);

    const Bytes one = {'1'};
    const Bytes two = {'2'};
    QxMemoryBasedIO first(one.data(), 1, "r");
    EXPECT_TRUE(first.qxClose());
    QxMemoryBasedIO second(two.data(), 1, "r");  // may reuse first's entry
    // Closing first again must not close the entry that second may now hold under first's old
    // handle, which the read from second proves.
    first.qxClose();
    ASSERT_EQ(second.qxRead(&c, 1), 1);
    EXPECT_EQ(c, '2');
}

}  // namespace
