// The PDF rasteriser module over poppler-cpp (see qxpdfrender.h for why it
// is a module).
//
// Poppler reports problems through one process-wide function; ours passes
// each message to the host's log and keeps the latest ones of the calling
// thread, so a failed open or render can give poppler's reason.
#include "imageio/pdfmodule/qxpdfrender.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

struct QxPdfDocument {
    std::unique_ptr<poppler::document> document;
};

struct QxPdfPage {
    std::unique_ptr<poppler::page> page;
};

namespace {
// Kept messages per thread: enough for a reason, bounded for a file that
// makes poppler complain about every object.
constexpr std::size_t kMaxReasonBytes = 512;

thread_local std::string popplerMessages;
QxPdfLogFunction hostLog = nullptr;

void onPopplerMessage(const std::string& message, void* /*closure*/) {
    if (hostLog != nullptr) hostLog(message.c_str());
    if (popplerMessages.size() < kMaxReasonBytes) {
        if (!popplerMessages.empty()) popplerMessages += "; ";
        popplerMessages += message.substr(0, kMaxReasonBytes - popplerMessages.size());
    }
}

// Installs the message function once and forgets this thread's old messages.
void startCall() {
    static std::once_flag installed;
    std::call_once(installed, [] { poppler::set_debug_error_function(onPopplerMessage, nullptr); });
    popplerMessages.clear();
}

void giveReason(const char* fallback, char* reason, std::size_t reasonBytes) {
    if (reason == nullptr || reasonBytes == 0) return;
    const std::string& text = popplerMessages.empty() ? std::string(fallback) : popplerMessages;
    const std::size_t n = std::min(text.size(), reasonBytes - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

// Wraps a document poppler opened (or NULL), refusing a locked one.
QxPdfDocument* adopt(poppler::document* opened, int* locked, char* reason, std::size_t reasonBytes) {
    std::unique_ptr<poppler::document> document(opened);
    *locked = 0;
    if (document == nullptr) {
        giveReason("damaged document", reason, reasonBytes);
        return nullptr;
    }
    if (document->is_locked()) {
        *locked = 1;
        giveReason("a password is needed", reason, reasonBytes);
        return nullptr;
    }
    return new QxPdfDocument{std::move(document)};
}

void setLog(QxPdfLogFunction log) { hostLog = log; }

QxPdfDocument* openFile(const char* path, int* locked, char* reason, std::size_t reasonBytes) {
    try {
        startCall();
        return adopt(poppler::document::load_from_file(path), locked, reason, reasonBytes);
    } catch (...) {
        giveReason("out of memory", reason, reasonBytes);
        return nullptr;
    }
}

QxPdfDocument* openMemory(const unsigned char* data, int32_t count, int* locked, char* reason,
                          std::size_t reasonBytes) {
    try {
        startCall();
        return adopt(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data), count), locked,
                     reason, reasonBytes);
    } catch (...) {
        giveReason("out of memory", reason, reasonBytes);
        return nullptr;
    }
}

void closeDocument(QxPdfDocument* document) { delete document; }

int32_t pageCount(const QxPdfDocument* document) { return document->document->pages(); }

QxPdfPage* openPage(QxPdfDocument* document, int32_t index, char* reason, std::size_t reasonBytes) {
    try {
        startCall();
        std::unique_ptr<poppler::page> page(document->document->create_page(index));
        if (page == nullptr) {
            giveReason("damaged page", reason, reasonBytes);
            return nullptr;
        }
        return new QxPdfPage{std::move(page)};
    } catch (...) {
        giveReason("out of memory", reason, reasonBytes);
        return nullptr;
    }
}

void closePage(QxPdfPage* page) { delete page; }

void pageSize(const QxPdfPage* page, double* widthPoints, double* heightPoints) {
    const poppler::rectf box = page->page->page_rect(poppler::crop_box);
    *widthPoints = box.width();
    *heightPoints = box.height();
    const poppler::page::orientation_enum orientation = page->page->orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) {
        std::swap(*widthPoints, *heightPoints);
    }
}

// Poppler's rows (BGR or grey, padded) into the caller's rows.
void copyRows(const poppler::image& rendered, bool grey, int32_t width, int32_t height, unsigned char* pixels,
              std::ptrdiff_t stride) {
    const char* source = rendered.const_data();
    const std::size_t sourceStride = static_cast<std::size_t>(rendered.bytes_per_row());
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* in = reinterpret_cast<const unsigned char*>(source) + y * sourceStride;
        unsigned char* out = pixels + y * stride;
        if (grey) {
            std::memcpy(out, in, static_cast<std::size_t>(width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
}

int render(QxPdfPage* page, double dpi, int grey, int32_t width, int32_t height, unsigned char* pixels,
           std::ptrdiff_t stride, char* reason, std::size_t reasonBytes) {
    try {
        startCall();
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_paper_color(0xffffffff);
        renderer.set_image_format(grey != 0 ? poppler::image::format_gray8 : poppler::image::format_bgr24);
        // The area is given explicitly: the whole-page render rounds the
        // size where the reference rasteriser takes the ceiling.
        const poppler::image rendered = renderer.render_page(page->page.get(), dpi, dpi, 0, 0, width, height);
        if (!rendered.is_valid() || rendered.width() != width || rendered.height() != height) {
            giveReason("rendering failed", reason, reasonBytes);
            return 1;
        }
        copyRows(rendered, grey != 0, width, height, pixels, stride);
        return 0;
    } catch (...) {
        giveReason("out of memory", reason, reasonBytes);
        return 1;
    }
}

const QxPdfRenderApi kApi = {kQxPdfRenderApiVersion, setLog,   openFile,  openMemory, closeDocument,
                             pageCount,              openPage, closePage, pageSize,   render};
}  // namespace

extern "C" __attribute__((visibility("default"))) const QxPdfRenderApi* qxPdfRenderApi(void) { return &kApi; }
