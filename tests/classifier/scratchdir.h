/*
 * Gives each test its own empty directory under the system temporary folder, made by mkdtemp and
 * deleted with all its contents by the destructor, plus helpers that build paths inside it and
 * write or read whole files there in binary mode.
 */
#ifndef QX_TESTS_CLASSIFIER_SCRATCHDIR_H
#define QX_TESTS_CLASSIFIER_SCRATCHDIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to live in a writable
        // buffer, which pattern.data() provides.
        std::string pattern = (std::filesystem::temp_directory_path() / "qxsvm-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a scratch directory");
        root = pattern;
    }
    // Copying is disabled so that two objects never remove the same directory.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        // Removal errors are collected here, so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    const std::filesystem::path& path() const { return root; }
    std::string file(const std::string& name) const { return (root / name).string(); }
    bool has(const std::string& name) const { return std::filesystem::exists(root / name); }

    void write(const std::string& name, const std::string& text) const {
        // The stream opens without append, so any existing file is truncated and replaced.
        std::ofstream(root / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(root / name, std::ios::binary);
        // Reads up to end of file; if the file cannot be opened, the result is an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root;
};

#endif  // QX_TESTS_CLASSIFIER_SCRATCHDIR_H
