// Baseline of the batch feature benchmark: the same job in a plain OpenCV
// C++ pipeline, one file after another: decode, grey, bilinear resize to
// N x N, 8-neighbour LBP codes of the interior, 256-bin histogram, written
// beside the image like lbpfeat's. Usage: lbp_opencv N FILE...
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lbp_opencv N FILE...\n");
        return 2;
    }
    cv::setNumThreads(1);  // one core, like the programs it is compared with
    const int n = std::atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const cv::Mat image = cv::imread(argv[i], cv::IMREAD_GRAYSCALE);
        if (image.empty()) {
            std::fprintf(stderr, "lbp_opencv: cannot read %s\n", argv[i]);
            return 1;
        }
        cv::Mat small;
        cv::resize(image, small, cv::Size(n, n), 0, 0, cv::INTER_LINEAR);
        int histogram[256] = {};
        for (int y = 1; y + 1 < small.rows; ++y) {
            const unsigned char* up = small.ptr<unsigned char>(y - 1);
            const unsigned char* mid = small.ptr<unsigned char>(y);
            const unsigned char* down = small.ptr<unsigned char>(y + 1);
            for (int x = 1; x + 1 < small.cols; ++x) {
                const unsigned char c = mid[x];
                const int code = (up[x - 1] >= c) | (up[x] >= c) << 1 | (up[x + 1] >= c) << 2 |
                                 (mid[x + 1] >= c) << 3 | (down[x + 1] >= c) << 4 | (down[x] >= c) << 5 |
                                 (down[x - 1] >= c) << 6 | (mid[x - 1] >= c) << 7;
                ++histogram[code];
            }
        }
        const std::string out = std::string(argv[i]) + "_opencv_line.txt";
        std::FILE* f = std::fopen(out.c_str(), "w");
        if (f == nullptr) return 1;
        for (const int count : histogram) std::fprintf(f, "%d,", count);
        std::fclose(f);
    }
    return 0;
}
