/*
 * Supports comparisons against external reference converters. It finds programs on PATH, runs
 * shell commands silently, and reads the binary PGM, PPM and PAM files such tools write.
 * qxTestFirstDifference then walks one of our images against such a file and reports the first
 * mismatch as text. Fixture paths are resolved under the test data directory.
 */
#include "qxreferencetools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

bool qxTestHaveTool(const std::string& program) {
    // An unset PATH means no tool is found; empty PATH entries are skipped, not taken as the
    // current directory.
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// std::system returns 0 only when the shell ran and the command exited with 0, so a missing shell
// or a signal also gives false.
bool qxTestRunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

namespace {
// The next header token, skipping white space and comments.
std::string token(const std::string& data, std::size_t& at) {
    // Comments are only recognised where a token would start, and run to the end of their line; an
    // empty token means the data ran out.
    for (;;) {
        while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        if (at < data.size() && data[at] == '#') {
            while (at < data.size() && data[at] != '\n') ++at;
            continue;
        }
        break;
    }
    const std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
}
}  // namespace

QxTestNetpbm qxTestReadNetpbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QxTestNetpbm out;
    std::size_t at = 0;
    const std::string magic = token(data, at);
    if (magic == "P5" || magic == "P6") {
        out.channels = magic == "P5" ? 1 : 3;
        out.width = std::stoi(token(data, at));
        out.height = std::stoi(token(data, at));
        out.maxval = std::stoi(token(data, at));
    } else if (magic == "P7") {
        // Reads PAM header key and value pairs until ENDHDR or the end of data. Unknown keys are
        // skipped one token at a time, and the TUPLTYPE value is read and discarded.
        for (std::string key = token(data, at); key != "ENDHDR" && !key.empty(); key = token(data, at)) {
            if (key == "WIDTH") out.width = std::stoi(token(data, at));
            if (key == "HEIGHT") out.height = std::stoi(token(data, at));
            if (key == "DEPTH") out.channels = std::stoi(token(data, at));
            if (key == "MAXVAL") out.maxval = std::stoi(token(data, at));
            if (key == "TUPLTYPE") token(data, at);
        }
    } else {
        ADD_FAILURE() << path << ": not a PGM, PPM or PAM file";
        return {};
    }
    // The header's last token stops at this byte, so skipping it leaves `at` on the first sample
    // even when the samples begin with white-space-like values.
    ++at;  // the one white-space byte before the samples
    // A maxval above 255 means two bytes per sample, read big-endian: bytes 0x01, 0x02 give 258.
    const std::size_t bytesPerSample = out.maxval > 255 ? 2 : 1;
    const std::size_t count = std::size_t(out.width) * out.height * out.channels;
    // A file too short for width x height x channels samples fails the test instead of being read
    // past its end.
    if (data.size() < at + count * bytesPerSample) {
        ADD_FAILURE() << path << ": samples cut short";
        return {};
    }
    out.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at + i * bytesPerSample);
        out.samples[i] = bytesPerSample == 2 ? uint16_t(p[0] << 8 | p[1]) : p[0];
    }
    return out;
}

std::string qxTestFirstDifference(const QxImage& image, const QxTestNetpbm& reference, int ignoreFromX,
                                  int ignoreFromY) {
    if (image.qxGetWidth() != reference.width || image.qxGetHeight() != reference.height) {
        return "size " + std::to_string(image.qxGetWidth()) + "x" + std::to_string(image.qxGetHeight()) + " vs " +
               std::to_string(reference.width) + "x" + std::to_string(reference.height);
    }
    // Our image counts as 3 channels only at depth 24, and the reference as 3 when it has at least
    // three. A PAM with an alpha channel keeps its stride of 4 below, so alpha is never compared,
    // and a 2-channel PAM compares only its first channel.
    const int ours = image.qxGetDepth() == 24 ? 3 : 1;
    const int theirs = reference.channels >= 3 ? 3 : 1;
    if (ours != theirs) return "channels " + std::to_string(ours) + " vs " + std::to_string(theirs);
    // A negative ignore value compares the whole extent; otherwise only columns and rows below it
    // are checked.
    const int width = ignoreFromX >= 0 ? ignoreFromX : reference.width;
    const int height = ignoreFromY >= 0 ? ignoreFromY : reference.height;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = image.qxGetData() + std::size_t(y) * image.qxGetRowBytes();
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < ours; ++c) {
                const int a = row[x * ours + c];
                const int b = reference.samples[(std::size_t(y) * reference.width + x) * reference.channels + c];
                if (a != b) {
                    return std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                           std::to_string(a) + " vs " + std::to_string(b);
                }
            }
        }
    }
    return "";
}

std::string qxTestFixture(const std::string& name) { return std::string(QX_TEST_DATA_DIR) + "/" + name; }
