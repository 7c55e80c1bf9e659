// The composition's scaler on raw rows: flat areas stay exactly flat, edges land where the
// pixel-centre mapping puts them, and tiny sources are read only inside their bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/image_resample.h"

namespace quorvel::resample {
namespace {

struct Picture {
  int width, height, bands;
  std::vector<uint8_t> bytes;
  Picture(int w, int h, int b) : width(w), height(h), bands(b), bytes(size_t(w) * h * b + kRowSlack, 0) {}
  uint8_t* row(int y) { return bytes.data() + size_t(y) * width * bands; }
  uint8_t at(int x, int y, int band = 0) const { return bytes[(size_t(y) * width + x) * bands + band]; }
};

// Output i centred at (i + 0.5) / scale - 0.5, the whole source mapped onto the whole output.
Picture scaled(Picture& in, int width, int height) {
  const double sx = double(width) / in.width, sy = double(height) / in.height;
  const Axis xs = axis(in.width, width, 0.5 / sx - 0.5, 1 / sx);
  const Axis ys = axis(in.height, height, 0.5 / sy - 0.5, 1 / sy);
  Picture out(width, height, in.bands);
  scale(in.bytes.data(), ptrdiff_t(in.width) * in.bands, in.bands, xs, ys, out.bytes.data(),
        ptrdiff_t(width) * in.bands);
  return out;
}

TEST(ImageResample, FlatAreasStayExactlyFlat) {
  // Weights that add up to a hair more or less than one would tint every screen.
  struct Case {
    int width, height, bands, toWidth, toHeight;
  } cases[] = {
      {1728, 40, 3, 1440, 33}, {608, 30, 3, 900, 44}, {3456, 9, 3, 1280, 4}, {97, 61, 4, 211, 17},
      {1, 1, 3, 7, 5},         {2, 3, 3, 1, 1},       {5, 5, 1, 3, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bands << " to " << c.toWidth << "x"
                                      << c.toHeight);
    for (uint8_t level : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(254), uint8_t(255)}) {
      Picture in(c.width, c.height, c.bands);
      std::fill(in.bytes.begin(), in.bytes.end() - kRowSlack, level);
      const Picture out = scaled(in, c.toWidth, c.toHeight);
      for (int y = 0; y < c.toHeight; ++y)
        for (int x = 0; x < c.toWidth; ++x)
          for (int b = 0; b < c.bands; ++b) ASSERT_EQ(out.at(x, y, b), level) << x << "," << y << " band " << b;
    }
  }
}

TEST(ImageResample, AnEdgeLandsWhereThePixelCentresPutIt) {
  // White left of column 200, black right of it: at scale s the edge is at output coordinate
  // 200 * s - 0.5, so the two pixels around it straddle mid-grey and mirror each other.
  struct Case {
    int toWidth;
    int left;  // the output pixel left of the edge
  } cases[] = {{592, 295}, {300, 149}, {400, 199}, {100, 49}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toWidth);
    Picture in(400, 4, 3);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 200; ++x)
        for (int b = 0; b < 3; ++b) in.row(y)[x * 3 + b] = 255;
    const Picture out = scaled(in, c.toWidth, 4);
    for (int b = 0; b < 3; ++b) {
      EXPECT_GT(out.at(c.left, 2, b), 127);
      EXPECT_LT(out.at(c.left + 1, 2, b), 128);
      EXPECT_NEAR(int(out.at(c.left, 2, b)) + out.at(c.left + 1, 2, b), 255, 2);
      EXPECT_GE(out.at(c.left - 3, 2, b), 250);
      EXPECT_LE(out.at(c.left + 4, 2, b), 5);
    }
  }
}

TEST(ImageResample, WindowsStayInsideTheSource) {
  // Every output reads whole windows inside the source, whatever the scale and offset (a crop's
  // cover is centred with a fractional start).
  struct Case {
    int source, out;
    double start, step;
  } cases[] = {{1, 9, -0.4, 0.11}, {3, 1, 1.0, 3.0}, {1728, 1440, 0.1, 1.2}, {608, 900, -0.16, 0.675}, {10, 2, 2, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Axis a = axis(c.source, c.out, c.start, c.step);
    ASSERT_EQ(a.size(), c.out);
    ASSERT_GE(a.taps, 1);
    for (int i = 0; i < c.out; ++i) {
      EXPECT_GE(a.first[size_t(i)], 0);
      EXPECT_LT(a.last(i), c.source);
      if (i > 0) {
        EXPECT_GE(a.first[size_t(i)], a.first[size_t(i - 1)]);
      }
      int sum = 0;
      for (int t = 0; t < a.taps; ++t) sum += a.weightsOf(i)[t];
      EXPECT_EQ(sum, 1 << kWeightBits);
    }
  }
}

}  // namespace
}  // namespace quorvel::resample
