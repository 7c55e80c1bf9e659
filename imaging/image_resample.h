#pragma once
// Scaling 8-bit pictures of interleaved bands, separably and in fixed point: each output row
// is a weighted sum of a few source rows, then each output pixel one of a few pixels of that
// row. It costs a fraction of a general interpolator and lets the caller work row by row (the
// composition streams its pieces through it). Pure arithmetic, no codec.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::resample {

inline constexpr int kWeightBits = 14;  // weights are in 1/16384

// The taps of every output pixel along one axis: output i reads `taps` neighbouring source
// pixels from first[i] on, weighted by weights[i * taps, (i + 1) * taps) (in 1/2^kWeightBits,
// adding up to exactly 2^kWeightBits). Beyond the source's edges its edge pixels count, so a
// window always lies inside the source.
struct Axis {
  int taps = 0;
  std::vector<int> first;
  std::vector<int32_t> weights;
  int size() const { return int(first.size()); }
  int last(int i) const { return first[size_t(i)] + taps - 1; }
  const int32_t* weightsOf(int i) const { return weights.data() + size_t(i) * size_t(taps); }
};

// Output pixel i (of outSize) centred at source coordinate start + i * step, where source
// pixel j is centred at j. The Catmull-Rom cubic (sharp, little ringing), widened by the step
// when making smaller so that every source pixel counts.
Axis axis(int sourceSize, int outSize, double start, double step);

// Output row y of ys: rows[t] is source row ys.first[y] + t; their weighted sum over `bytes`
// bytes, into out.
void combineRows(const uint8_t* const* rows, const Axis& ys, int y, int bytes, uint8_t* out);
// Output pixels [from, to) of xs, of `bands` bytes each, from a source row whose first byte
// is source pixel `firstIndex`; kRowSlack bytes past the row's end must be readable (a
// vector load takes them and drops them).
inline constexpr int kRowSlack = 4;
void scaleRow(const uint8_t* row, int firstIndex, const Axis& xs, int from, int to, int bands, uint8_t* out);

// A whole picture scaled: dst gets ys.size() rows of xs.size() pixels.
void scale(const uint8_t* src, ptrdiff_t srcStride, int bands, const Axis& xs, const Axis& ys, uint8_t* dst,
           ptrdiff_t dstStride);

}  // namespace quorvel::resample
