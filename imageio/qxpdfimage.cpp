// PDF handler over poppler-cpp.
//
// Poppler reports problems through one process-wide function; ours logs
// each message and keeps the latest ones of the calling thread, so a failed
// open or render can name poppler's reason in its exception. The size of a
// page is computed here and the area rendered explicitly: the library's
// whole-page render rounds the size where the reference rasteriser takes
// the ceiling.
#include "imageio/qxpdfimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxloadoptions.h"

namespace {
const char* const kQxModule = "qxpdfimage";

constexpr int32_t kProbeBytes = 1024;
constexpr double kPointsPerInch = 72.0;
// Kept messages per thread: enough for a reason, bounded for a file that
// makes poppler complain about every object.
constexpr std::size_t kMaxReasonBytes = 512;

thread_local std::string popplerMessages;

void onPopplerMessage(const std::string& message, void* /*closure*/) {
    QxLogger::qxGetInstance()->qxPrintf(2, "poppler: %s\n", message.c_str());
    if (popplerMessages.size() < kMaxReasonBytes) {
        if (!popplerMessages.empty()) popplerMessages += "; ";
        popplerMessages += message.substr(0, kMaxReasonBytes - popplerMessages.size());
    }
}

// Installs the message function once and forgets this thread's old messages.
void startPopplerCall() {
    static std::once_flag installed;
    std::call_once(installed, [] { poppler::set_debug_error_function(onPopplerMessage, nullptr); });
    popplerMessages.clear();
}

std::string reason(const char* fallback) { return popplerMessages.empty() ? std::string(fallback) : popplerMessages; }

bool hasSignature(const unsigned char* bytes, std::size_t count) {
    static const char kMarker[] = "%PDF-";
    const std::size_t markerBytes = sizeof kMarker - 1;
    for (std::size_t i = 0; i + markerBytes <= count; ++i) {
        if (bytes[i] == '%' && std::memcmp(bytes + i, kMarker, markerBytes) == 0) return true;
    }
    return false;
}

using DocumentPtr = std::unique_ptr<poppler::document>;
using PagePtr = std::unique_ptr<poppler::page>;

void requireUnlocked(const poppler::document& document, const char* context) {
    if (document.is_locked()) {
        QX_THROW(8, std::string("<QxPDFImage::") + context + "> Encrypted document: a password is needed");
    }
}

// The document in the caller's bytes, which must outlive it.
DocumentPtr openDocument(const unsigned char* buffer, int32_t count, const char* context) {
    if (buffer == nullptr || count <= 0 || !hasSignature(buffer, static_cast<std::size_t>(std::min(count, kProbeBytes)))) {
        QX_THROW(7, std::string("<QxPDFImage::") + context + "> PDF header did not match expected.");
    }
    startPopplerCall();
    DocumentPtr document(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(buffer), count));
    if (document == nullptr) {
        QX_THROW(4, std::string("<QxPDFImage::") + context + "> Cannot open PDF: " + reason("damaged document"));
    }
    requireUnlocked(*document, context);
    return document;
}

// The document in the file at `path`, read by poppler as it needs it (a
// large scanned document is not copied into memory for each page).
DocumentPtr openDocument(const char* path, const char* context) {
    if (!QxPDFImage::qxGetInstance()->qxSupportImageFile(path)) {
        QX_THROW(7, std::string("<QxPDFImage::") + context + "> PDF header did not match expected.");
    }
    startPopplerCall();
    DocumentPtr document(poppler::document::load_from_file(path));
    if (document == nullptr) {
        QX_THROW(4, std::string("<QxPDFImage::") + context + "> Cannot open PDF: " + reason("damaged document"));
    }
    requireUnlocked(*document, context);
    return document;
}

// Pixels across and down for `points` at `dpi`, as the reference rasteriser
// sizes its output.
int64_t pixelsFor(double points, double dpi) { return static_cast<int64_t>(std::ceil(points * dpi / kPointsPerInch)); }

// Copies poppler's rows (BGR or grey, rows padded) into a new image.
QxImage copyRendered(const poppler::image& rendered, int32_t width, int32_t height, bool grey) {
    QxImage image = QxImage::qxCreateForOverwrite(width, height, grey ? 8 : 24);
    const char* source = rendered.const_data();
    const std::size_t sourceStride = static_cast<std::size_t>(rendered.bytes_per_row());
    const std::size_t stride = static_cast<std::size_t>(image.qxGetRowBytes());
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* in = reinterpret_cast<const unsigned char*>(source) + y * sourceStride;
        unsigned char* out = image.qxGetData() + y * stride;
        if (grey) {
            std::memcpy(out, in, stride);
        } else {
            for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
    }
    return image;
}

QxImage renderPage(const poppler::document& document, int32_t pageNumber) {
    const char* const context = "QxPDFImage::qxLoadImageAtPage()";
    if (pageNumber < 1) QX_THROW(15, std::string("<") + context + "> Page number can't be 0 (zero).");
    if (pageNumber > document.pages()) {
        QX_THROW(8, std::string("<") + context + "> Page " + std::to_string(pageNumber) + " past the last page (" +
                        std::to_string(document.pages()) + ")");
    }
    const QxLoadOptions options = qxGetLoadOptions();
    if (!(options.dpi > 0.0) || !std::isfinite(options.dpi)) {
        QX_THROW(7, std::string("<") + context + "> Rendering resolution must be positive");
    }
    PagePtr page(document.create_page(pageNumber - 1));
    if (page == nullptr) QX_THROW(4, std::string("<") + context + "> Cannot read page: " + reason("damaged page"));

    const poppler::rectf box = page->page_rect(poppler::crop_box);
    int64_t width = pixelsFor(box.width(), options.dpi);
    int64_t height = pixelsFor(box.height(), options.dpi);
    const poppler::page::orientation_enum orientation = page->orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(width, height);
    if (!(width > 0 && height > 0)) QX_THROW(4, std::string("<") + context + "> Page has an empty crop box");
    QX_CHECK_PIXEL_LIMIT(width, height, 13, std::string("<") + context + ">");

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(options.grey ? poppler::image::format_gray8 : poppler::image::format_bgr24);
    const poppler::image rendered =
        renderer.render_page(page.get(), options.dpi, options.dpi, 0, 0, static_cast<int>(width), static_cast<int>(height));
    if (!rendered.is_valid() || rendered.width() != width || rendered.height() != height) {
        QX_THROW(4, std::string("<") + context + "> Cannot render page " + std::to_string(pageNumber) + ": " +
                        reason("rendering failed"));
    }
    QxImage image = copyRendered(rendered, static_cast<int32_t>(width), static_cast<int32_t>(height), options.grey);
    qxSetDecodedHead(image, static_cast<float>(options.dpi), static_cast<float>(options.dpi), true);
    return image;
}
}  // namespace

// Under LeakSanitizer: fontconfig, which poppler asks for fonts, keeps its
// configuration for the life of the process and never frees it; without
// this every program that renders a page would report that as a leak.
#if defined(__SANITIZE_ADDRESS__)
#define QX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_LEAK_CHECKED 1
#endif
#endif
#ifdef QX_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

QxPDFImage::QxPDFImage() : QxBaseImage("PDF", "pdf", 5) {}

QxPDFImage* QxPDFImage::qxGetInstance() {
    static QxPDFImage instance;
    return &instance;
}

bool QxPDFImage::qxSupportImageFile(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(1, "<QxPDFImage::qxSupportImageFile()> File could not be opened.");
    unsigned char head[kProbeBytes];
    const std::size_t got = std::fread(head, 1, kProbeBytes, file.get());
    return hasSignature(head, got);
}

bool QxPDFImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    if (buffer == nullptr || count <= 0) return false;
    return hasSignature(buffer, static_cast<std::size_t>(std::min(count, kProbeBytes)));
}

void QxPDFImage::qxSaveImage(const char* /*path*/, const QxImage& /*image*/) const {
    QX_THROW(3, "<QxPDFImage::qxSaveImage()> Not Yet Implemented!");
}

QxImage QxPDFImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    return qxLoadImageAtPage(buffer, count, 1);
}

QxImage QxPDFImage::qxLoadImage(const char* path) const { return qxLoadImageAtPage(path, 1); }

int32_t QxPDFImage::qxGetTotalPages(const char* path) const {
    return openDocument(path, "qxGetTotalPages()")->pages();
}

int32_t QxPDFImage::qxGetTotalPages(const unsigned char* buffer, int32_t count) const {
    return openDocument(buffer, count, "qxGetTotalPages()")->pages();
}

QxImage QxPDFImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    const DocumentPtr document = openDocument(buffer, count, "qxLoadImageAtPage()");
    return renderPage(*document, page);
}

QxImage QxPDFImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    const DocumentPtr document = openDocument(path, "qxLoadImageAtPage()");
    return renderPage(*document, page);
}
