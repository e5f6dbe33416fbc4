// lbpfeat: document images -> 256-bin LBP texture histograms.
//
//   lbpfeat <image> <N>   one image, resized to N x N
//   lbpfeat <N>           the batch ../../data_singapore_256/image_1.jpg .. image_200.jpg
//   lbpfeat --help        the usage, N included
//
// Each histogram goes to "<image path>_output_line.txt" as 256 "%d," items.
// Exit status: 0 when every image was processed, 1 when one failed (the run
// stops there; files of earlier images stay), 2 for a wrong command line.
//
// Environment: QX_MAX_PIXELS raises or lowers the largest image any reader
// decodes (default 2^28 pixels). The library's log is off; QX_LOG_LEVEL=N
// turns it on from level N (1 logs the full text of every failure, with the
// source module and line) to standard output.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "features/qxlbpbatch.h"
#include "features/qxlbpextractor.h"
#include "image/qximage.h"
#include "image/qxlogger.h"
#include "imageio/qxusermessage.h"

namespace {
const char* const kQxModule = "lbpfeat";
constexpr int kBatchSize = 200;

// The two historical usage lines, on standard output, exactly as scripts
// written against the first release expect them.
void printUsage() {
    std::printf("QxFolio [filename]\n");
    std::printf("   If [filename] is not provided, three images in the data folder will be processed.\n");
}

// What the historical lines leave out: the arguments by name, N included.
void printArguments(std::FILE* out) {
    std::fprintf(out,
                 "usage: lbpfeat IMAGE N   histogram of IMAGE brought to grey and resized to N x N pixels,\n"
                 "                         written to IMAGE_output_line.txt (256 \"count,\" items)\n"
                 "       lbpfeat N         the same for ../../data_singapore_256/image_1.jpg .. image_200.jpg\n"
                 "N is the side of the square the image is resized to before counting (256 is usual).\n"
                 "Exit status: 0 done, 1 an image failed (the run stops there), 2 wrong command line.\n");
}

std::string batchPath(int index) {
    return "../../data_singapore_256/image_" + std::to_string(index) + ".jpg";
}

// Loads, brings to grey, resizes to N x N and writes the histogram file.
// A failure throws; no output file is left for the failing image.
void processImage(const std::string& path, int size) {
    bool damaged = false;
    const std::vector<int32_t> histogram = QxLBPBatch::qxImageFeature(path, size, &damaged);
    if (damaged) {
        std::fprintf(stderr, "lbpfeat: warning: %s: the decoder reported damaged data; "
                     "the histogram reflects the damaged image\n", path.c_str());
    }
    const std::string output = path + "_output_line.txt";
    if (!QxLBPExtractor::qxWriteHistogramFile(output, histogram)) {
        QX_THROW(2, "cannot write " + output + ": " + std::strerror(errno));
    }
}

// The size as atoi reads it (leading blanks, a sign, digits; anything after
// them ignored, no digits giving 0), except that a value past the int range
// is refused instead of wrapping.
bool parseSize(const char* text, int& size) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
    size = static_cast<int>(value);
    return true;
}

void reportFailure(const std::string& path, const char* message) {
    QxLogger::qxGetInstance()->qxPrintf(1, "lbpfeat: %s: %s\n", path.c_str(), message);
    // The same words for every format: the system's reason when the file
    // cannot be read, else the library's text without its module and line.
    std::fprintf(stderr, "lbpfeat: %s: %s\n", path.c_str(), qxUserReason(path, message).c_str());
}

// Reads the environment settings; false (after saying why) for a bad one.
// The library's own log lines stay off unless QX_LOG_LEVEL asks for them:
// every failure and warning already reaches the user once, in this
// program's words on standard error.
bool applyEnvironment() {
    const char* level = std::getenv("QX_LOG_LEVEL");
    QxLogger::qxGetInstance()->qxSetLogLevel(level != nullptr ? std::atoi(level) : 4);
    std::string error;
    if (!qxApplyPixelLimitFromEnvironment(error)) {
        std::fprintf(stderr, "lbpfeat: %s\n", error.c_str());
        return false;
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    const int count = argc - 1;
    if (count == 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage();
        printArguments(stdout);
        return 0;
    }
    if (count == 0 || count == 3 || count >= 5) {
        printUsage();
        printArguments(stderr);
        return 2;
    }
    if (!applyEnvironment()) return 2;
    const bool single = count == 2;
    const char* sizeArg = single ? argv[2] : argv[1];
    int size = 0;
    if (!parseSize(sizeArg, size)) {
        std::fprintf(stderr, "lbpfeat: size %s is out of range (at most %d)\n", sizeArg, INT_MAX);
        return 2;
    }
    const int images = single ? 1 : kBatchSize;
    qxKeepFreedMemoryForReuse();
    for (int i = 1; i <= images; ++i) {
        const std::string path = single ? std::string(argv[1]) : batchPath(i);
        try {
            processImage(path, size);
        } catch (const std::exception& e) {
            reportFailure(path, e.what());
            return 1;
        }
    }
    return 0;
}
