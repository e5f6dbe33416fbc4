// GIF decoding and encoding of an A4 page at 300 dpi (2480 x 3508, 8-bit
// palette) beside giflib, in one run: ours through QxGIFImage, giflib's
// DGifSlurp plus palette expansion to RGB, and giflib's EGifPutLine encoder.
// Usage: gif_vs_giflib <scratch dir>
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/qxbenchpage.h"
#include "bench/qxbenchpair.h"
#include "image/qximage.h"
#include "imageio/qxgifimage.h"

namespace {
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kRuns = 7;

std::vector<unsigned char> makePage() {
    std::vector<unsigned char> p(static_cast<size_t>(kWidth) * kHeight);
    qxBenchFillPage(p.data(), kWidth, kHeight);
    return p;
}

ColorMapObject* greyMap() {
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = GifColorType{GifByteType(i), GifByteType(i), GifByteType(i)};
    return GifMakeMapObject(256, colours);
}

// giflib's encoder: screen, one image, a line at a time.
bool giflibWrite(const std::string& path, const std::vector<unsigned char>& page) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) return false;
    ColorMapObject* map = greyMap();
    bool ok = EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < kHeight; ++y) {
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(page.data() + static_cast<size_t>(y) * kWidth), kWidth) ==
             GIF_OK;
    }
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok;
}

// giflib's decoder and the expansion of the indices to RGB.
size_t giflibRead(const std::string& path, std::vector<unsigned char>& rgb) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) return 0;
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    const size_t pixels = static_cast<size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
    rgb.resize(pixels * 3);
    const GifColorType* colours = map->Colors;
    const GifByteType* in = image.RasterBits;
    unsigned char* out = rgb.data();
    for (size_t i = 0; i < pixels; ++i, out += 3) {
        const GifColorType& c = colours[in[i]];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
    }
    DGifCloseFile(gif, &error);
    return pixels;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::vector<unsigned char> page = makePage();
    const std::string giflibFile = dir + "/page_giflib.gif";
    const std::string ourFile = dir + "/page_ours.gif";
    if (!giflibWrite(giflibFile, page)) {
        std::fprintf(stderr, "giflib could not write %s\n", giflibFile.c_str());
        return 1;
    }

    // Decoding the file giflib wrote (LZW-compressed, as found in archives).
    const QxGIFImage& handler = *QxGIFImage::qxGetInstance();
    size_t checksum = 0;
    // Alternating runs, processor time. giflib's side keeps its RGB vector
    // from one run to the next (warm pages); ours returns a new image each
    // time, as a user gets it.
    std::vector<unsigned char> rgb;
    std::printf("processor time, fastest / median of %d runs each\n", kRuns);
    qxBenchPair("GIF decode A4 page", "DGifSlurp+RGB (RGB buffer reused)", kRuns,
                [&] { checksum += handler.qxLoadImage(giflibFile.c_str()).qxGetData()[0]; },
                [&] { checksum += giflibRead(giflibFile, rgb); });
    const QxImage loaded = handler.qxLoadImage(giflibFile.c_str());
    const bool same = std::equal(rgb.begin(), rgb.end(), loaded.qxGetData());
    std::printf("decoded pixels %s\n", same ? "equal" : "DIFFER");

    // Writing: ours from the 24-bit page, giflib from the indexed page.
    QxImage colour = QxImage::qxCreateForOverwrite(kWidth, kHeight, 24);
    for (size_t i = 0; i < page.size(); ++i) {
        std::fill_n(colour.qxGetData() + 3 * i, 3, page[i]);
    }
    qxBenchPair("GIF encode A4 page", "EGifPutLine", kRuns, [&] { handler.qxSaveImage(ourFile.c_str(), colour); },
                [&] { giflibWrite(giflibFile, page); });
    std::printf("file size            ours %8.0f KB   giflib               %8.0f KB   ratio %.2f\n",
                qxBenchFileSize(ourFile) / 1024.0, qxBenchFileSize(giflibFile) / 1024.0,
                static_cast<double>(qxBenchFileSize(ourFile)) / static_cast<double>(qxBenchFileSize(giflibFile)));
    std::printf("(checksum %zu)\n", checksum);
    return same ? 0 : 1;
}
