// The PDF rasteriser module over poppler's core (see qxpdfrender.h for why
// it is a module). It renders as the reference rasteriser does: a Splash
// bitmap of the page's crop box at the requested dpi, anti-aliased shapes
// and text, no font hinting, and the page drawn without a clip to the crop
// box, so a last column or row that holds part of the page is painted as
// that rasteriser paints it (the library's C++ wrapper clips there).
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

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

struct QxPdfDocument {
    std::unique_ptr<PDFDoc> document;
};

struct QxPdfPage {
    PDFDoc* document;
    int number;  // from 1
};

namespace {
// Kept messages per thread: enough for a reason, bounded for a file that
// makes poppler complain about every object.
constexpr std::size_t kMaxReasonBytes = 512;

thread_local std::string popplerMessages;
QxPdfLogFunction hostLog = nullptr;

void onPopplerMessage(ErrorCategory /*category*/, Goffset /*position*/, const char* message) {
    if (message == nullptr) return;
    if (hostLog != nullptr) hostLog(message);
    if (popplerMessages.size() < kMaxReasonBytes) {
        if (!popplerMessages.empty()) popplerMessages += "; ";
        popplerMessages += std::string(message).substr(0, kMaxReasonBytes - popplerMessages.size());
    }
}

// Makes sure poppler's process-wide state is there and forgets this
// thread's old messages. Checked on every call, not once: another user of
// poppler in the same process (its C++ wrapper, say) creates that state for
// its documents and releases it when its last one closes, and installs its
// own message function.
void startCall() {
    static std::mutex setUp;
    {
        const std::lock_guard<std::mutex> lock(setUp);
        if (!globalParams) globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(onPopplerMessage);
    }
    popplerMessages.clear();
}

void giveReason(const char* fallback, char* reason, std::size_t reasonBytes) {
    if (reason == nullptr || reasonBytes == 0) return;
    const std::string& text = popplerMessages.empty() ? std::string(fallback) : popplerMessages;
    const std::size_t n = std::min(text.size(), reasonBytes - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

// Wraps a document poppler opened, refusing a damaged or locked one.
QxPdfDocument* adopt(std::unique_ptr<PDFDoc> document, int* locked, char* reason, std::size_t reasonBytes) {
    *locked = 0;
    if (document == nullptr || !document->isOk()) {
        if (document != nullptr && document->getErrorCode() == errEncrypted) {
            *locked = 1;
            giveReason("a password is needed", reason, reasonBytes);
        } else {
            giveReason("damaged document", reason, reasonBytes);
        }
        return nullptr;
    }
    return new QxPdfDocument{std::move(document)};
}

void setLog(QxPdfLogFunction log) { hostLog = log; }

QxPdfDocument* openFile(const char* path, int* locked, char* reason, std::size_t reasonBytes) {
    try {
        startCall();
        return adopt(std::make_unique<PDFDoc>(std::make_unique<GooString>(path)), locked, reason, reasonBytes);
    } catch (...) {
        giveReason("out of memory", reason, reasonBytes);
        return nullptr;
    }
}

QxPdfDocument* openMemory(const unsigned char* data, int32_t count, int* locked, char* reason,
                          std::size_t reasonBytes) {
    try {
        startCall();
        // The stream reads the caller's bytes in place; the document owns it.
        auto* stream = new MemStream(reinterpret_cast<const char*>(data), 0, count, Object(objNull));
        return adopt(std::make_unique<PDFDoc>(stream), locked, reason, reasonBytes);
    } catch (...) {
        giveReason("out of memory", reason, reasonBytes);
        return nullptr;
    }
}

void closeDocument(QxPdfDocument* document) { delete document; }

int32_t pageCount(const QxPdfDocument* document) { return document->document->getNumPages(); }

QxPdfPage* openPage(QxPdfDocument* document, int32_t index, char* reason, std::size_t reasonBytes) {
    try {
        startCall();
        const int number = index + 1;
        if (document->document->getPage(number) == nullptr) {
            giveReason("damaged page", reason, reasonBytes);
            return nullptr;
        }
        return new QxPdfPage{document->document.get(), number};
    } catch (...) {
        giveReason("out of memory", reason, reasonBytes);
        return nullptr;
    }
}

void closePage(QxPdfPage* page) { delete page; }

void pageSize(const QxPdfPage* page, double* widthPoints, double* heightPoints) {
    PDFDoc& document = *page->document;
    *widthPoints = document.getPageCropWidth(page->number);
    *heightPoints = document.getPageCropHeight(page->number);
    const int rotate = document.getPageRotate(page->number);
    if (rotate == 90 || rotate == 270) std::swap(*widthPoints, *heightPoints);
}

// Splash's rows (RGB or grey, padded) into the caller's rows.
void copyRows(SplashBitmap& bitmap, bool grey, int32_t width, int32_t height, unsigned char* pixels,
              std::ptrdiff_t stride) {
    const unsigned char* source = bitmap.getDataPtr();
    const std::size_t sourceStride = static_cast<std::size_t>(bitmap.getRowSize());
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (grey ? 1 : 3);
    for (int32_t y = 0; y < height; ++y) std::memcpy(pixels + y * stride, source + y * sourceStride, rowBytes);
}

int render(QxPdfPage* page, double dpi, int grey, int32_t width, int32_t height, unsigned char* pixels,
           std::ptrdiff_t stride, char* reason, std::size_t reasonBytes) {
    try {
        startCall();
        SplashColor paper;
        paper[0] = paper[1] = paper[2] = 255;
        SplashOutputDev output(grey != 0 ? splashModeMono8 : splashModeRGB8, 4, false, paper, true);
        output.setFontAntialias(true);
        output.setVectorAntialias(true);
        output.setFreeTypeHinting(false, false);
        output.startDoc(page->document);
        // The crop box, not clipped to it: the reference rasteriser's call.
        page->document->displayPageSlice(&output, page->number, dpi, dpi, 0, false, false, false, 0, 0, width,
                                         height);
        SplashBitmap* bitmap = output.getBitmap();
        if (bitmap == nullptr || bitmap->getWidth() != width || bitmap->getHeight() != height) {
            giveReason("rendering failed", reason, reasonBytes);
            return 1;
        }
        copyRows(*bitmap, grey != 0, width, height, pixels, stride);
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
