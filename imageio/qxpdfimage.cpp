// PDF handler. The rasteriser (poppler-cpp) lives in a module loaded on the
// first PDF (imageio/pdfmodule/qxpdfrender.h says why); this side probes,
// sizes the page, checks the pixel limit and turns failures into
// exceptions. The size of a page is computed here and the area rendered
// explicitly: the library's whole-page render rounds the size where the
// reference rasteriser takes the ceiling.
#include "imageio/qxpdfimage.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/pdfmodule/qxpdfrender.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxloadoptions.h"

namespace {
const char* const kQxModule = "qxpdfimage";

constexpr int32_t kProbeBytes = 1024;
constexpr double kPointsPerInch = 72.0;
constexpr std::size_t kReasonBytes = 600;
const char* const kModuleName = "qxfolio_pdf.so";

void logPopplerMessage(const char* message) { QxLogger::qxGetInstance()->qxPrintf(2, "poppler: %s\n", message); }

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Where the module may be, in order: named by QX_PDF_MODULE; beside the
// program or shared object holding this code, or in the library folder of
// the prefix it is installed in; the build tree it was built in; the
// configured install folder.
std::vector<std::string> moduleCandidates() {
    std::vector<std::string> candidates;
    if (const char* named = std::getenv("QX_PDF_MODULE")) {
        if (*named != '\0') candidates.emplace_back(named);
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&logPopplerMessage), &self) != 0 && self.dli_fname != nullptr) {
        const std::string here = folderOf(self.dli_fname);
        candidates.push_back(here + "/" + kModuleName);
        candidates.push_back(here + "/../" QX_PDF_MODULE_LIBDIR "/qxfolio/" + kModuleName);
    }
    candidates.emplace_back(QX_PDF_MODULE_BUILD_DIR "/" + std::string(kModuleName));
    candidates.emplace_back(QX_PDF_MODULE_INSTALL_DIR "/" + std::string(kModuleName));
    return candidates;
}

// The loaded module (never unloaded: poppler keeps process-wide state), or
// why none could be loaded.
struct RenderModule {
    const QxPdfRenderApi* api = nullptr;
    std::string failure;
};

RenderModule loadModule() {
    RenderModule module;
    std::string tried;
    for (const std::string& path : moduleCandidates()) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            if (!tried.empty()) tried += ", ";
            tried += path;
            continue;
        }
        const auto entry = reinterpret_cast<QxPdfRenderApiEntry>(dlsym(handle, "qxPdfRenderApi"));
        const QxPdfRenderApi* api = entry != nullptr ? entry() : nullptr;
        if (api == nullptr || api->version != kQxPdfRenderApiVersion) {
            module.failure = path + " is not this version's PDF module";
            return module;
        }
        api->setLog(logPopplerMessage);
        module.api = api;
        return module;
    }
    module.failure = std::string("the PDF module ") + kModuleName + " was not found (tried " + tried +
                     "; QX_PDF_MODULE names it)";
    return module;
}

const QxPdfRenderApi& renderer(const char* context) {
    static const RenderModule module = loadModule();
    if (module.api == nullptr) QX_THROW(3, std::string("<QxPDFImage::") + context + "> " + module.failure);
    return *module.api;
}

bool hasSignature(const unsigned char* bytes, std::size_t count) {
    static const char kMarker[] = "%PDF-";
    const std::size_t markerBytes = sizeof kMarker - 1;
    for (std::size_t i = 0; i + markerBytes <= count; ++i) {
        if (bytes[i] == '%' && std::memcmp(bytes + i, kMarker, markerBytes) == 0) return true;
    }
    return false;
}

// An open document and the module that closes it.
class Document {
public:
    Document(const QxPdfRenderApi& api, QxPdfDocument* document) : api(api), document(document) {}
    ~Document() { api.closeDocument(document); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const QxPdfRenderApi& api;
    QxPdfDocument* const document;
};

class Page {
public:
    Page(const QxPdfRenderApi& api, QxPdfPage* page) : api(api), page(page) {}
    ~Page() { api.closePage(page); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    const QxPdfRenderApi& api;
    QxPdfPage* const page;
};

// Throws as an open that failed should: locked documents code 8, the rest 4.
std::unique_ptr<Document> adopt(const QxPdfRenderApi& api, QxPdfDocument* document, int locked,
                                const char* reason, const char* context) {
    if (document != nullptr) return std::make_unique<Document>(api, document);
    if (locked != 0) {
        QX_THROW(8, std::string("<QxPDFImage::") + context + "> Encrypted document: a password is needed");
    }
    QX_THROW(4, std::string("<QxPDFImage::") + context + "> Cannot open PDF: " + reason);
}

// The document in the caller's bytes, which must outlive it.
std::unique_ptr<Document> openDocument(const unsigned char* buffer, int32_t count, const char* context) {
    if (buffer == nullptr || count <= 0 || !hasSignature(buffer, static_cast<std::size_t>(std::min(count, kProbeBytes)))) {
        QX_THROW(7, std::string("<QxPDFImage::") + context + "> PDF header did not match expected.");
    }
    const QxPdfRenderApi& api = renderer(context);
    int locked = 0;
    char reason[kReasonBytes] = "";
    QxPdfDocument* document = api.openMemory(buffer, count, &locked, reason, sizeof reason);
    return adopt(api, document, locked, reason, context);
}

// The document in the file at `path`, read by poppler as it needs it (a
// large scanned document is not copied into memory for each page).
std::unique_ptr<Document> openDocument(const char* path, const char* context) {
    if (!QxPDFImage::qxGetInstance()->qxSupportImageFile(path)) {
        QX_THROW(7, std::string("<QxPDFImage::") + context + "> PDF header did not match expected.");
    }
    const QxPdfRenderApi& api = renderer(context);
    int locked = 0;
    char reason[kReasonBytes] = "";
    QxPdfDocument* document = api.openFile(path, &locked, reason, sizeof reason);
    return adopt(api, document, locked, reason, context);
}

// Pixels across and down for `points` at `dpi`, as the reference rasteriser
// sizes its output.
int64_t pixelsFor(double points, double dpi) { return static_cast<int64_t>(std::ceil(points * dpi / kPointsPerInch)); }

QxImage renderPage(const Document& document, int32_t pageNumber) {
    const char* const context = "QxPDFImage::qxLoadImageAtPage()";
    const QxPdfRenderApi& api = document.api;
    const int32_t pages = api.pageCount(document.document);
    if (pageNumber < 1) QX_THROW(15, std::string("<") + context + "> Page number can't be 0 (zero).");
    if (pageNumber > pages) {
        QX_THROW(8, std::string("<") + context + "> Page " + std::to_string(pageNumber) + " past the last page (" +
                        std::to_string(pages) + ")");
    }
    const QxLoadOptions options = qxGetLoadOptions();
    if (!(options.dpi > 0.0) || !std::isfinite(options.dpi)) {
        QX_THROW(7, std::string("<") + context + "> Rendering resolution must be positive");
    }
    char reason[kReasonBytes] = "";
    QxPdfPage* opened = api.openPage(document.document, pageNumber - 1, reason, sizeof reason);
    if (opened == nullptr) QX_THROW(4, std::string("<") + context + "> Cannot read page: " + reason);
    const Page page(api, opened);

    double widthPoints = 0, heightPoints = 0;
    api.pageSize(page.page, &widthPoints, &heightPoints);
    const int64_t width = pixelsFor(widthPoints, options.dpi);
    const int64_t height = pixelsFor(heightPoints, options.dpi);
    if (!(width > 0 && height > 0)) QX_THROW(4, std::string("<") + context + "> Page has an empty crop box");
    QX_CHECK_PIXEL_LIMIT(width, height, 13, std::string("<") + context + ">");

    QxImage image = QxImage::qxCreateForOverwrite(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                  options.grey ? 8 : 24);
    if (api.render(page.page, options.dpi, options.grey ? 1 : 0, static_cast<int32_t>(width),
                   static_cast<int32_t>(height), image.qxGetData(), image.qxGetRowBytes(), reason,
                   sizeof reason) != 0) {
        QX_THROW(4, std::string("<") + context + "> Cannot render page " + std::to_string(pageNumber) + ": " + reason);
    }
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
    const std::unique_ptr<Document> document = openDocument(path, "qxGetTotalPages()");
    return document->api.pageCount(document->document);
}

int32_t QxPDFImage::qxGetTotalPages(const unsigned char* buffer, int32_t count) const {
    const std::unique_ptr<Document> document = openDocument(buffer, count, "qxGetTotalPages()");
    return document->api.pageCount(document->document);
}

QxImage QxPDFImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    const std::unique_ptr<Document> document = openDocument(buffer, count, "qxLoadImageAtPage()");
    return renderPage(*document, page);
}

QxImage QxPDFImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    const std::unique_ptr<Document> document = openDocument(path, "qxLoadImageAtPage()");
    return renderPage(*document, page);
}
