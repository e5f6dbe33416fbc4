// The model-file reader: any text either loads into a model that predicts
// and writes itself back unchanged, or is refused with a QxException.
#include <cstdlib>
#include <string>
#include <vector>

#include "classifier/qxclassmodel.h"
#include "fuzz/qxfuzz.h"

namespace {
volatile double sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxfuzz::run(data, size, [](const unsigned char* bytes, int32_t count) {
        const std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
        const QxClassModel model = QxClassModel::qxFromText(text, "fuzz");
        // A model that loads must save to text that loads to the same text.
        const std::string saved = model.qxToText();
        if (QxClassModel::qxFromText(saved, "saved").qxToText() != saved) std::abort();
        if (model.qxFeatureLength() > (1u << 16)) return;
        std::vector<double> row(model.qxFeatureLength(), 0.5), scores;
        const int32_t k = model.qxScores(row.data(), scores);
        if (k < 0 || static_cast<std::size_t>(k) >= model.qxClassNames().size()) std::abort();
        if (scores.size() != model.qxScoreNames().size()) std::abort();
        double sum = 0;
        for (const double s : scores) sum += s;
        sink = sum;
    });
}
