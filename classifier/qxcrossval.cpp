#include "classifier/qxcrossval.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxcrossval";
}

struct QxShuffle::Engine {
    std::mt19937 rng;
};

QxShuffle::QxShuffle(uint32_t seed) : engine(new Engine{std::mt19937(seed)}) {}
QxShuffle::~QxShuffle() = default;

uint32_t QxShuffle::qxBelow(uint32_t bound) {
    // Reject the top partial block so every value is equally likely.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    uint32_t v;
    do v = static_cast<uint32_t>(engine->rng()); while (v >= limit);
    return v % bound;
}

void QxShuffle::qxShuffle(std::vector<std::size_t>& values) {
    for (std::size_t i = values.size(); i > 1; --i) {
        std::swap(values[i - 1], values[qxBelow(static_cast<uint32_t>(i))]);
    }
}

std::vector<int32_t> qxStratifiedFolds(const std::vector<int32_t>& classOf, const std::vector<std::string>& names,
                                       int32_t folds, uint32_t seed) {
    if (folds < 2) QX_THROW(7, "<qxStratifiedFolds()> at least 2 folds are needed, not " + std::to_string(folds));
    std::vector<std::vector<std::size_t>> members(names.size());
    for (std::size_t r = 0; r < classOf.size(); ++r) {
        if (classOf[r] < 0 || static_cast<std::size_t>(classOf[r]) >= names.size()) {
            QX_THROW(7, "<qxStratifiedFolds()> row " + std::to_string(r) + " has no known class");
        }
        members[classOf[r]].push_back(r);
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (members[k].size() < static_cast<std::size_t>(folds)) {
            QX_THROW(7, "class '" + names[k] + "' has " + std::to_string(members[k].size()) + " rows, fewer than the " +
                            std::to_string(folds) + " folds: the fold count is too large for it (give it more rows, "
                            "or use fewer folds)");
        }
    }
    QxShuffle shuffle(seed);
    std::vector<int32_t> foldOf(classOf.size(), 0);
    std::size_t dealt = 0;
    for (std::vector<std::size_t>& rows : members) {
        shuffle.qxShuffle(rows);
        for (const std::size_t r : rows) foldOf[r] = static_cast<int32_t>(dealt++ % folds);
    }
    return foldOf;
}

QxGridResult qxGridSearch(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                          const std::vector<std::string>& names, const std::vector<int32_t>& foldOf,
                          const std::vector<double>& Cs, const std::vector<double>& gammas,
                          const QxTrainOptions& base, int32_t jobs, bool keepPredictions) {
    if (Cs.empty() || gammas.empty()) QX_THROW(7, "<qxGridSearch()> the C and gamma lists must not be empty");
    if (foldOf.size() != x.rows) QX_THROW(7, "<qxGridSearch()> one fold per row is needed");
    const int32_t folds = foldOf.empty() ? 0 : *std::max_element(foldOf.begin(), foldOf.end()) + 1;
    std::vector<std::vector<std::size_t>> trainRows(folds), testRows(folds);
    for (std::size_t r = 0; r < foldOf.size(); ++r) {
        for (int32_t f = 0; f < folds; ++f) (f == foldOf[r] ? testRows : trainRows)[f].push_back(r);
    }

    QxGridResult result;
    for (const double c : Cs) {
        for (const double g : gammas) {
            QxGridPoint p;
            p.C = c;
            p.gamma = g;
            p.foldAccuracy.assign(folds, 0.0);
            result.points.push_back(p);
        }
    }
    const std::size_t pointCount = result.points.size();
    if (keepPredictions) result.predictions.assign(pointCount, std::vector<int32_t>(x.rows, -1));

    // One task per (pair, fold); the costly large-C pairs come first in the
    // list order only by chance, so tasks are handed out one at a time.
    const std::size_t taskCount = pointCount * static_cast<std::size_t>(folds);
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        for (std::size_t t; (t = next.fetch_add(1)) < taskCount;) {
            const std::size_t pi = t / folds;
            const int32_t f = static_cast<int32_t>(t % folds);
            try {
                QxTrainOptions options = base;
                options.C = result.points[pi].C;
                options.gamma = result.points[pi].gamma;
                const QxClassModel m = QxClassModel::qxTrain(x, classOf, names, options, &trainRows[f]);
                std::size_t right = 0;
                for (const std::size_t r : testRows[f]) {
                    const int32_t predicted = m.qxPredict(x.qxRow(r));
                    right += predicted == classOf[r];
                    if (keepPredictions) result.predictions[pi][r] = predicted;
                }
                result.points[pi].foldAccuracy[f] =
                    testRows[f].empty() ? 0.0 : static_cast<double>(right) / static_cast<double>(testRows[f].size());
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                next = taskCount;
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(std::max<int32_t>(jobs, 1), std::max<std::size_t>(taskCount, 1));
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    for (std::size_t pi = 0; pi < pointCount; ++pi) {
        QxGridPoint& p = result.points[pi];
        double sum = 0;
        for (const double a : p.foldAccuracy) sum += a;
        p.mean = sum / folds;
        double dev = 0;
        for (const double a : p.foldAccuracy) dev += (a - p.mean) * (a - p.mean);
        p.spread = std::sqrt(dev / folds);
        if (p.mean > result.points[result.best].mean) result.best = pi;
    }
    return result;
}

std::vector<double> qxParseGridList(const std::string& text, const std::string& what) {
    std::vector<double> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const bool power = item.rfind("2^", 0) == 0;
        const std::string digits = power ? item.substr(2) : item;
        char* end = nullptr;
        const double v = std::strtod(digits.c_str(), &end);
        const double value = power ? std::pow(2.0, v) : v;
        if (digits.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0)) {
            QX_THROW(7, what + ": '" + item + "' is not a positive number or 2^k");
        }
        values.push_back(value);
    }
    if (values.empty() || (!text.empty() && text.back() == ',')) {
        QX_THROW(7, what + ": expected a comma-separated list of numbers, not '" + text + "'");
    }
    return values;
}

std::vector<double> qxDefaultCs() {
    std::vector<double> v;
    for (int k = -5; k <= 15; k += 2) v.push_back(std::ldexp(1.0, k));
    return v;
}

std::vector<double> qxDefaultGammas() {
    std::vector<double> v;
    for (int k = -15; k <= 3; k += 2) v.push_back(std::ldexp(1.0, k));
    return v;
}
