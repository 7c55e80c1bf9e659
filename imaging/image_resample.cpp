#include "imaging/image_resample.h"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::resample {
namespace {

constexpr int kOne = 1 << kWeightBits;

double catmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

uint8_t toByte(int32_t acc) { return uint8_t(std::clamp((acc + kOne / 2) >> kWeightBits, 0, 255)); }

// Three bands, a window of T taps known at compile time: the loop unrolls.
template <int T>
void scaleRgb(const uint8_t* row, int firstIndex, const Axis& xs, int from, int to, uint8_t* __restrict out) {
  // Plain pointers: the bytes written could otherwise alias the tables, reloaded every pixel.
  const int* __restrict first = xs.first.data();
  const int32_t* __restrict w = xs.weights.data() + size_t(from) * T;
  for (int x = from; x < to; ++x, out += 3, w += T) {
    const uint8_t* __restrict p = row + size_t(first[x] - firstIndex) * 3;
    int32_t r = 0, g = 0, b = 0;
    for (int t = 0; t < T; ++t) {
      r += w[t] * p[3 * t];
      g += w[t] * p[3 * t + 1];
      b += w[t] * p[3 * t + 2];
    }
    out[0] = toByte(r);
    out[1] = toByte(g);
    out[2] = toByte(b);
  }
}

// The same with the three bands in the lanes of one vector: per tap one 4-byte load (the 4th
// byte, the next pixel's, is multiplied and dropped), one multiply, one add.
template <int T>
__attribute__((target("sse4.1"))) void scaleRgbVector(const uint8_t* row, int firstIndex, const Axis& xs, int from,
                                                      int to, uint8_t* __restrict out) {
  const int* __restrict first = xs.first.data();
  const int32_t* __restrict w = xs.weights.data() + size_t(from) * T;
  const __m128i half = _mm_set1_epi32(kOne / 2);
  for (int x = from; x < to; ++x, out += 3, w += T) {
    const uint8_t* __restrict p = row + size_t(first[x] - firstIndex) * 3;
    __m128i acc = half;
    for (int t = 0; t < T; ++t) {
      int32_t bytes;
      std::memcpy(&bytes, p + 3 * t, 4);
      const __m128i v = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
      acc = _mm_add_epi32(acc, _mm_mullo_epi32(v, _mm_set1_epi32(w[t])));
    }
    // Rounded as toByte does; the two saturating packs clamp to 0..255.
    const __m128i shifted = _mm_srai_epi32(acc, kWeightBits);
    const __m128i words = _mm_packs_epi32(shifted, shifted);
    const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out, &packed, 3);
  }
}

template <int T>
void scaleRgbBest(const uint8_t* row, int firstIndex, const Axis& xs, int from, int to, uint8_t* out) {
  static const bool vector = __builtin_cpu_supports("sse4.1");
  if (vector)
    scaleRgbVector<T>(row, firstIndex, xs, from, to, out);
  else
    scaleRgb<T>(row, firstIndex, xs, from, to, out);
}

}  // namespace

Axis axis(int sourceSize, int outSize, double start, double step) {
  const double widen = step > 1 ? step : 1.0;
  const double radius = 2.0 * widen;
  // At most ceil(2 * radius) source pixels lie strictly within the radius of a centre.
  const int reach = std::max(1, int(std::ceil(2 * radius - 1e-9)));
  Axis a;
  a.taps = std::min(reach, sourceSize);
  a.first.resize(size_t(outSize));
  a.weights.assign(size_t(outSize) * size_t(a.taps), 0);
  std::vector<double> w(size_t(a.taps));
  for (int i = 0; i < outSize; ++i) {
    const double centre = start + i * step;
    const int nearest = int(std::floor(centre - radius)) + 1;
    const int first = std::clamp(nearest, 0, sourceSize - a.taps);
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int j = nearest; j < nearest + reach; ++j) {
      const double d = (j - centre) / widen;
      const double k = catmullRom(d);
      w[size_t(std::clamp(j, 0, sourceSize - 1) - first)] += k;
      sum += k;
    }
    int32_t* weights = a.weights.data() + size_t(i) * size_t(a.taps);
    int32_t total = 0;
    int largest = 0;
    for (int t = 0; t < a.taps; ++t) {
      weights[t] = int32_t(std::lround(w[size_t(t)] / sum * kOne));
      total += weights[t];
      if (weights[t] > weights[largest]) largest = t;
    }
    // Rounding must not brighten or darken a flat area: the weights add up to one exactly.
    weights[largest] += kOne - total;
    a.first[size_t(i)] = first;
  }
  return a;
}

// With AVX2 where the processor has it: eight 32-bit products an instruction instead of the
// four (emulated) of the x86-64 baseline.
__attribute__((target_clones("avx2", "default"))) void combineRows(const uint8_t* const* rows, const Axis& ys, int y,
                                                                   int bytes, uint8_t* out) {
  const int32_t* weights = ys.weightsOf(y);
  thread_local std::vector<int32_t> sums;
  if (sums.size() < size_t(bytes)) sums.resize(size_t(bytes));
  int32_t* acc = sums.data();
  // One pass per source row, each a plain loop over the bytes that the compiler vectorises.
  const uint8_t* first = rows[0];
  const int32_t w0 = weights[0];
  for (int k = 0; k < bytes; ++k) acc[k] = w0 * first[k];
  for (int t = 1; t < ys.taps; ++t) {
    const int32_t w = weights[t];
    if (w == 0) continue;
    const uint8_t* row = rows[t];
    for (int k = 0; k < bytes; ++k) acc[k] += w * row[k];
  }
  for (int k = 0; k < bytes; ++k) out[k] = toByte(acc[k]);
}

void scaleRow(const uint8_t* row, int firstIndex, const Axis& xs, int from, int to, int bands, uint8_t* out) {
  if (bands == 3) {
    switch (xs.taps) {
      case 4:
        return scaleRgbBest<4>(row, firstIndex, xs, from, to, out);
      case 5:
        return scaleRgbBest<5>(row, firstIndex, xs, from, to, out);
      case 6:
        return scaleRgbBest<6>(row, firstIndex, xs, from, to, out);
      case 7:
        return scaleRgbBest<7>(row, firstIndex, xs, from, to, out);
      case 8:
        return scaleRgbBest<8>(row, firstIndex, xs, from, to, out);
      case 9:
        return scaleRgbBest<9>(row, firstIndex, xs, from, to, out);
      case 10:
        return scaleRgbBest<10>(row, firstIndex, xs, from, to, out);
      case 11:
        return scaleRgbBest<11>(row, firstIndex, xs, from, to, out);
      case 12:
        return scaleRgbBest<12>(row, firstIndex, xs, from, to, out);
      default:
        break;
    }
  }
  for (int x = from; x < to; ++x, out += bands) {
    const uint8_t* p = row + size_t(xs.first[size_t(x)] - firstIndex) * size_t(bands);
    const int32_t* w = xs.weightsOf(x);
    for (int c = 0; c < bands; ++c) {
      int32_t acc = 0;
      for (int t = 0; t < xs.taps; ++t) acc += w[t] * p[size_t(t) * size_t(bands) + size_t(c)];
      out[c] = toByte(acc);
    }
  }
}

void scale(const uint8_t* src, ptrdiff_t srcStride, int bands, const Axis& xs, const Axis& ys, uint8_t* dst,
           ptrdiff_t dstStride) {
  const int lowest = xs.first.front();
  const int bytes = (xs.last(xs.size() - 1) - lowest + 1) * bands;
  std::vector<uint8_t> combined(static_cast<size_t>(bytes) + kRowSlack);
  std::vector<const uint8_t*> rows(size_t(ys.taps));
  for (int y = 0; y < ys.size(); ++y) {
    for (int t = 0; t < ys.taps; ++t)
      rows[size_t(t)] = src + (ys.first[size_t(y)] + t) * srcStride + ptrdiff_t(lowest) * bands;
    combineRows(rows.data(), ys, y, bytes, combined.data());
    scaleRow(combined.data(), lowest, xs, 0, xs.size(), bands, dst + y * dstStride);
  }
}

}  // namespace quorvel::resample
