// The middle of the figures of several rounds (the mean of the two middle ones for an
// even count, 0 for none): one round disturbed by other work does not move it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kv::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kv::bench
