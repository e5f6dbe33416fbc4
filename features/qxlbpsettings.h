#ifndef QX_FEATURES_QXLBPSETTINGS_H
#define QX_FEATURES_QXLBPSETTINGS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

/// What a feature vector of one image is made of: the grey image is resized
/// to size x size, then either the 256-bin 3x3 histogram ("basic", what
/// lbpfeat writes) or circular LBP histograms of one or more (P, R) scales,
/// per cell of a columns x rows grid.
///
/// Layout of a circular feature vector: for each scale in the given order,
/// for each grid cell row by row (top row first, left to right), the
/// histogram of that cell. Bins per histogram: default and ror 2^P (P <= 24),
/// uniform P + 2, nri_uniform P(P - 1) + 3, var varBins over [varLow, varHigh].
/// With normalize each of those histograms is divided by its own sum (an
/// empty one stays zero).
struct QxLBPSettings {
    int32_t size = 256;                             // side the grey image is resized to
    std::string method = "basic";                   // basic|default|ror|uniform|nri_uniform|var
    std::vector<std::pair<int32_t, double>> scales;  // (P, R) pairs; empty for basic
    int32_t gridColumns = 1, gridRows = 1;
    bool normalize = false;                         // L1 per histogram
    int32_t varBins = 0;
    double varLow = 0, varHigh = 0;

    bool qxIsBasic() const { return method == "basic"; }

    /// Number of values in the feature vector (256 for basic).
    /// Throws code 7 for settings qxValidate refuses.
    std::size_t qxFeatureLength() const;

    /// One line naming every setting, e.g.
    /// "size=256 method=uniform scales=8:1,16:2 grid=1x1 normalize=none",
    /// with " var-bins=B var-range=LO:HI" for var; "size=256 method=basic"
    /// for basic. Reals are written so that they read back to the same double.
    std::string qxToLine() const;

    /// The inverse of qxToLine; a leading "# lbp " is skipped. Keys may come
    /// in any order, missing ones keep their defaults. Throws QxException
    /// code 7 naming the fault for text that does not parse or settings that
    /// qxValidate refuses.
    static QxLBPSettings qxParseLine(const std::string& line);

    /// Throws code 7 unless: size >= 1; method is one of the six; basic has
    /// no scales, a 1x1 grid, no normalisation and no var settings; otherwise
    /// at least one scale, each 1 <= P <= 32 (<= 24 for default and ror, whose
    /// 2^P bins would not fit) and R finite and > 0; grid sides >= 1 and at
    /// most size; var with varBins >= 1 and finite varLow < varHigh.
    void qxValidate() const;

    /// Settings from the options of the command line, by name without the
    /// dashes: method, points, radius, scales, grid, normalize, var-bins,
    /// var-range (values as typed: "uniform", "8", "1.5", "8:1,16:2", "2x2",
    /// "none" or "l1", "16", "0:1000"). No option gives basic at `size`; any
    /// option selects the circular operator with the defaults method uniform,
    /// P = 8, R = 1, var-range 0:16256.25 (the largest variance 8-bit
    /// samples can have). Throws code 7 naming the option for a value that
    /// does not parse, scales given together with points or radius, an
    /// unknown name, or settings qxValidate refuses.
    static QxLBPSettings qxFromOptions(const std::map<std::string, std::string>& options, int32_t size);

    /// "P:R,P:R,..." (R as in qxToLine) and its inverse; the parser throws
    /// code 7 for text that is not such a list.
    static std::string qxScalesText(const std::vector<std::pair<int32_t, double>>& scales);
    static std::vector<std::pair<int32_t, double>> qxParseScales(const std::string& text);
};

#endif
