// The format handler interface: names, extensions and the shared page rule.
#include "imageio/qxbaseimage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "image/qxexception.h"

namespace {

// Lowers each byte through unsigned char, since std::tolower on a negative char is undefined; both
// the stored extension list and each queried extension go through it, so matching ignores case.
std::string toLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
}  // namespace

// Appends to `tokens` without clearing it, and skips runs of delimiters, so no empty token
// appears: "jpg,,jpeg" gives "jpg" and "jpeg", and empty text adds nothing.
void qxTokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters) {
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // After the last token `end` is npos, and searching from npos returns npos, which ends the
        // loop.
        start = text.find_first_not_of(delimiters, end);
    }
}

QxBaseImage::QxBaseImage(const std::string& name_, const std::string& extensions_, int32_t priority_)
    : name(name_), extensions(toLower(extensions_)), priority(priority_) {}

QxBaseImage::~QxBaseImage() = default;

// Loads pages 1 to the total in order; the returned count includes the page whose visitor returned
// false, and a page that fails to load throws out of the loop. A total of 0 or less visits
// nothing.
int32_t QxBaseImage::qxVisitPages(const char* path, const QxPageVisitor& visit) const {
    const int32_t pages = qxGetTotalPages(path);
    int32_t visited = 0;
    for (int32_t page = 1; page <= pages; ++page) {
        QxImage image = qxLoadImageAtPage(path, page);
        ++visited;
        if (!visit(page, image)) break;
    }
    return visited;
}

int32_t QxBaseImage::qxVisitPages(const unsigned char* buffer, int32_t count, const QxPageVisitor& visit) const {
    const int32_t pages = qxGetTotalPages(buffer, count);
    int32_t visited = 0;
    for (int32_t page = 1; page <= pages; ++page) {
        QxImage image = qxLoadImageAtPage(buffer, count, page);
        ++visited;
        if (!visit(page, image)) break;
    }
    return visited;
}

// Needs an exact token match after lowering; spaces in the list are not trimmed, so " png" never
// equals "png".
bool QxBaseImage::qxSupportExtension(const std::string& fileExt) const {
    const std::string wanted = toLower(fileExt);
    std::vector<std::string> tokens;
    qxTokenize(extensions, tokens, ",");
    return std::find(tokens.begin(), tokens.end(), wanted) != tokens.end();
}

// Fills `message` only on failure: 15 for a page of 0 or less, 8 past the end (page 3 of 2 gives
// 8), else 0.
int32_t QxBaseImage::qxCheckSinglePage(const char* className, int32_t page, int32_t totalPages,
                                       std::string& message) {
    char text[256];
    if (page <= 0) {
        std::snprintf(text, sizeof text, "<%s::qxLoadImageAtPage()> Page number can't be 0 (zero).", className);
        message = text;
        return 15;
    }
    if (page > totalPages) {
        std::snprintf(text, sizeof text,
                      "<%s::qxLoadImageAtPage()> Image only contain %d pages. User requesting page %d.",
                      className, totalPages, page);
        message = text;
        return 8;
    }
    return 0;
}

// Turns a non-zero code from the check into a QxException carrying that code and message.
void QxBaseImage::qxRequireSinglePage(const char* className, int32_t page, int32_t totalPages, const char* module) {
    std::string message;
    if (const int32_t code = qxCheckSinglePage(className, page, totalPages, message)) {
        throw QxException(code, message, module, __LINE__);
    }
}
