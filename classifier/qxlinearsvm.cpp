#include "classifier/qxlinearsvm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#include "classifier/qxcrossval.h"

namespace {

// w.x over the features, in four partial sums so the adds overlap; the
// order is fixed, so the result does not depend on the machine.
double dotRow(const double* w, const float* x, std::size_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t f = 0;
    for (; f + 4 <= n; f += 4) {
        s0 += w[f] * x[f];
        s1 += w[f + 1] * x[f + 1];
        s2 += w[f + 2] * x[f + 2];
        s3 += w[f + 3] * x[f + 3];
    }
    for (; f < n; ++f) s0 += w[f] * x[f];
    return (s0 + s1) + (s2 + s3);
}

void addRow(double* w, const float* x, std::size_t n, double d) {
    for (std::size_t f = 0; f < n; ++f) w[f] += d * x[f];
}

// One class against the rest. The dual of
//   min 1/2 |w|^2 + C sum max(0, 1 - y_i w.x_i)^2
// is
//   min 1/2 a'(Q + D)a - sum a_i,  a_i >= 0,  Q_ij = y_i y_j x_i.x_j,  D = 1/(2C),
// solved one a_i at a time (the exact minimiser along a_i, clipped at 0),
// with w = sum a_i y_i x_i kept up to date. Rows whose a_i sits at 0 with a
// gradient beyond the last sweep's largest are set aside; once the rest
// converge, every row is checked again before stopping.
void solveOne(const QxLinearRows& x, const std::vector<double>& squares, const std::vector<int32_t>& classOf,
              int32_t positive, const QxLinearSvmOptions& o, double* w) {
    const std::size_t l = x.rows, n = x.cols;
    const double diag = 0.5 / o.C;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> alpha(l, 0.0);
    std::vector<std::size_t> index(l);
    std::iota(index.begin(), index.end(), std::size_t{0});
    std::fill(w, w + n + 1, 0.0);
    QxShuffle shuffle(1);
    std::size_t active = l;
    double shrinkAbove = inf;
    for (int32_t iter = 0; iter < o.maxIterations; ++iter) {
        for (std::size_t i = active; i > 1; --i) std::swap(index[i - 1], index[shuffle.qxBelow(static_cast<uint32_t>(i))]);
        double maxPG = -inf, minPG = inf;
        for (std::size_t s = 0; s < active;) {
            const std::size_t i = index[s];
            const double y = classOf[i] == positive ? 1.0 : -1.0;
            const float* xi = x.qxRow(i);
            const double G = y * (dotRow(w, xi, n) + w[n] * o.bias) - 1 + diag * alpha[i];
            double PG = G;
            if (alpha[i] == 0) {
                if (G > shrinkAbove) {
                    std::swap(index[s], index[--active]);
                    continue;
                }
                PG = std::min(G, 0.0);
            }
            maxPG = std::max(maxPG, PG);
            minPG = std::min(minPG, PG);
            if (std::fabs(PG) > 1e-12) {
                const double old = alpha[i];
                alpha[i] = std::max(old - G / (squares[i] + diag), 0.0);
                const double d = (alpha[i] - old) * y;
                addRow(w, xi, n, d);
                w[n] += d * o.bias;
            }
            ++s;
        }
        if (maxPG - minPG <= o.eps) {
            if (active == l) break;
            active = l;
            shrinkAbove = inf;
            continue;
        }
        shrinkAbove = maxPG <= 0 ? inf : maxPG;
    }
}

}  // namespace

std::vector<double> qxTrainLinearSvm(const QxLinearRows& x, const std::vector<int32_t>& classOf, int32_t classes,
                                     const QxLinearSvmOptions& options) {
    const std::size_t n = x.cols, width = n + 1;
    std::vector<double> squares(x.rows);
    for (std::size_t r = 0; r < x.rows; ++r) {
        const float* row = x.qxRow(r);
        double s = options.bias * options.bias;
        for (std::size_t f = 0; f < n; ++f) s += static_cast<double>(row[f]) * row[f];
        squares[r] = s;
    }
    const int32_t problems = classes == 2 ? 1 : classes;
    // Each class's weights apart, then interleaved feature by feature.
    std::vector<std::vector<double>> weights(problems, std::vector<double>(width));
    std::atomic<int32_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        for (int32_t k; (k = next.fetch_add(1)) < problems;) {
            try {
                solveOne(x, squares, classOf, k, options, weights[k].data());
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const int32_t threads = std::min(std::max(options.jobs, 1), problems);
    std::vector<std::thread> pool;
    for (int32_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    std::vector<double> w(width * problems);
    for (std::size_t f = 0; f < width; ++f) {
        for (int32_t k = 0; k < problems; ++k) w[f * problems + k] = weights[k][f];
    }
    return w;
}
