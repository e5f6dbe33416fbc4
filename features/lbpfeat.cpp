// lbpfeat: document images -> 256-bin LBP texture histograms.
//
//   lbpfeat <image> <N>   one image, resized to N x N
//   lbpfeat <N>           the batch ../../data_singapore_256/image_1.jpg .. image_200.jpg
//
// Each histogram goes to "<image path>_output_line.txt" as 256 "%d," items.
// Exit status: 0 when every image was processed, 1 when one failed (the run
// stops there; files of earlier images stay), 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "features/qxlbpbatch.h"
#include "features/qxlbpextractor.h"
#include "image/qximage.h"

namespace {
const char* const kQxModule = "lbpfeat";
constexpr int kBatchSize = 200;

void printUsage() {
    std::printf("QxFolio [filename]\n");
    std::printf("   If [filename] is not provided, three images in the data folder will be processed.\n");
}

std::string batchPath(int index) {
    return "../../data_singapore_256/image_" + std::to_string(index) + ".jpg";
}

// Loads, brings to grey, resizes to N x N and writes the histogram file.
// A failure throws; no output file is left for the failing image.
void processImage(const std::string& path, const char* sizeArg) {
    bool damaged = false;
    const std::vector<int32_t> histogram = QxLBPBatch::qxImageFeature(path, std::atoi(sizeArg), &damaged);
    if (damaged) {
        std::fprintf(stderr, "lbpfeat: warning: %s: the decoder reported damaged data; "
                     "the histogram reflects the damaged image\n", path.c_str());
    }
    const std::string output = path + "_output_line.txt";
    if (!QxLBPExtractor::qxWriteHistogramFile(output, histogram)) {
        std::remove(output.c_str());
        QX_THROW(2, "cannot write " + output);
    }
}
}  // namespace

int main(int argc, char** argv) {
    const int count = argc - 1;
    if (count == 0 || count == 3 || count >= 5) {
        printUsage();
        return 2;
    }
    const bool single = count == 2;
    const char* sizeArg = single ? argv[2] : argv[1];
    const int images = single ? 1 : kBatchSize;
    for (int i = 1; i <= images; ++i) {
        const std::string path = single ? std::string(argv[1]) : batchPath(i);
        try {
            processImage(path, sizeArg);
        } catch (const QxException& e) {
            std::fprintf(stderr, "lbpfeat: %s: %s\n", path.c_str(), e.what());
            return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "lbpfeat: %s: %s\n", path.c_str(), e.what());
            return 1;
        }
    }
    return 0;
}
