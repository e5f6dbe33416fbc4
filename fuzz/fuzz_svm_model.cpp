// svmeval's model file as `qxfolio report` reads it to predict the test rows
// again: the header and support-vector check, then libsvm's loader and its
// prediction. The input is the model file; the rows are fixed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/qxfuzz.h"
#include "tools/qxfolio/qxcli.h"
#include "tools/qxfolio/qxreport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libsvm reads models from files only: one per process, removed at exit.
    struct ScratchFile {
        std::string path =
            (std::filesystem::temp_directory_path() / ("qxfuzz_model_" + std::to_string(::getpid()) + ".txt")).string();
        ~ScratchFile() { std::remove(path.c_str()); }
    };
    static const ScratchFile scratch;
    return qxfuzz::run(data, size, [](const unsigned char* bytes, int32_t count) {
        const std::string& path = scratch.path;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes), count);
        }
        static const std::vector<std::vector<double>> rows = {{0.0, 0.5, 1.0}, {1.0, 0.0, 0.25}, {}};
        try {
            for (std::size_t classes : {std::size_t(2), std::size_t(3)}) qxcli::predictRows(path, classes, rows);
        } catch (const qxcli::RunError&) {
            // The defined answer to a model that is not one.
        }
    });
}
