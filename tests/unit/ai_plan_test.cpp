// The AI plan and the rules a generation derives from its webcam and monitor.
#include <gtest/gtest.h>

#include "app/ai/plan.h"

namespace quorvel {
namespace {

using V = AiVariant;

// Each row gives the files that exist, the nodes that run and the target, then the nodes to start.
// An upsample builds on the fill: with neither file there only the fill starts, and with the fill
// file there the upsample does. A running fill holds the upsample back only while its file is
// missing.
TEST(AiPlan, StartsWhatTheTargetStillNeedsAtMostOneNode) {
  struct Case {
    const char* name;
    std::map<V, bool> existing, running;
    V target;
    std::vector<V> start;
  } cases[] = {
      {"upsample, nothing there: the fill first", {}, {}, V::upsample, {V::fill}},
      {"upsample, fill file there: the upsample", {{V::fill, true}}, {}, V::upsample, {V::upsample}},
      {"upsample file there", {{V::upsample, true}}, {}, V::upsample, {}},
      {"upsample running", {{V::fill, true}}, {{V::upsample, true}}, V::upsample, {}},
      {"fill running chains by itself", {}, {{V::fill, true}}, V::upsample, {}},
      {"fill running although its file exists", {{V::fill, true}}, {{V::fill, true}}, V::upsample, {V::upsample}},
      {"false entries count as absent",
       {{V::fill, false}, {V::upsample, false}},
       {{V::fill, false}},
       V::upsample,
       {V::fill}},
      {"fill, nothing there", {}, {}, V::fill, {V::fill}},
      {"fill there", {{V::fill, true}}, {}, V::fill, {}},
      {"fill running", {}, {{V::fill, true}}, V::fill, {}},
      {"fill ignores the upsample", {{V::upsample, true}}, {{V::upsample, true}}, V::fill, {V::fill}},
  };
  for (const Case& c : cases) EXPECT_EQ(AiPlan::startNodes(c.existing, c.running, c.target), c.start) << c.name;
}

// In these rows the input's width becomes the monitor's longer side, and the other side follows
// the monitor's shape: 1280 on a 1920x1200 monitor gives 1280 * 1200 / 1920 = 800. An upsample
// doubles both sides.
TEST(AiTargetSize, MonitorShapeMultiplesOfEightWithinLimits) {
  struct Case {
    // Limits apply after the shape, so they can break it: 640 on a 16:9 monitor gives a height of
    // 360, raised to 512, and 8000 gives 8000x4500, cut to 3840x3840. Rounding to eights takes
    // 1924 / 8 = 240.5 up to 241, hence 1928.
    QSizeF monitor;
    std::optional<DisplaySize> input;
    V variant;
    AiTargetSize expected;
  } cases[] = {
      {{2560, 1440}, DisplaySize{1920, 1080}, V::fill, {1920, 1080}},
      {{2560, 1440}, DisplaySize{1920, 1080}, V::upsample, {3840, 2160}},
      {{1920, 1200}, DisplaySize{1280, 720}, V::fill, {1280, 800}},
      {{1920, 1080}, DisplaySize{640, 480}, V::fill, {640, 512}},      // raised to the minimum
      {{1080, 1920}, DisplaySize{1920, 1080}, V::fill, {1080, 1920}},  // portrait
      {{1080, 1920}, std::nullopt, V::upsample, {2160, 3840}},
      {{1920, 1080}, std::nullopt, V::fill, {1920, 1080}},                   // unknown input: 1920
      {{1000, 1000}, DisplaySize{1924, 10}, V::fill, {1928, 1928}},          // 240.5 rounds away from zero
      {{1000, 1000}, DisplaySize{1916, 10}, V::fill, {1920, 1920}},          // 239.5 rounds away from zero
      {{1920, 1080}, DisplaySize{8000, 6000}, V::fill, {3840, 3840}},        // each side clamped on its own
      {{5120, 1080}, DisplaySize{1920, 1080}, V::fill, {1920, 512}},         // a very wide monitor
      {{1920, 1080}, DisplaySize{std::nan(""), 10}, V::fill, {1920, 1080}},  // a size that is no size
  };
  for (const Case& c : cases) {
    const AiTargetSize got = aiTargetSize(c.monitor, c.input, c.variant);
    EXPECT_EQ(got, c.expected) << c.monitor.width() << "x" << c.monitor.height() << " -> " << got.width << "x"
                               << got.height;
  }
}

// The expected values are 32-bit FNV-1a hashes with the highest bit removed, so they fit a
// non-negative signed 32-bit number. For "a" the hash is 3826002220, and taking off 2147483648
// leaves 1678518572.
TEST(AiSeed, Fnv1aOfTheUriWithTheTopBitCleared) {
  struct Case {
    const char* uri;
    qint64 seed;
  } cases[] = {
      {"", 18652613},
      {"a", 1678518572},
      {"foobar", 1067252072},
      {"http://127.0.0.1:8080/cam.jpg", 1318486583},
      {"https://www.foto-webcam.eu/webcam/zugspitze/current/1920.jpg?cam=zugspitze", 1058414721},
      {"é", 513665217},  // the UTF-8 bytes, not the UTF-16 code unit
  };
  for (const Case& c : cases) EXPECT_EQ(aiSeedFor(Webcam{QString(), QString::fromUtf8(c.uri)}), c.seed) << c.uri;
}

// Other characters are dropped, not replaced, and the query counts as part of the name. At most 24
// characters follow "qvl_", so the long alphabet row ends at x. When nothing is left, as with
// "-._~", "cam" is used.
TEST(AiPrefix, AsciiLettersAndDigitsOfTheFileName) {
  struct Case {
    const char* uri;
    const char* prefix;
  } cases[] = {
      {"http://h/cam-42.jpg", "qvl_cam42jpg"},
      {"http://h/", "qvl_webcamjpg"},  // no file name: "webcam.jpg"
      {"http://h/x/current/1920.jpg?cam=zugspitze", "qvl_1920jpgcamzugspitze"},
      {"http://h/Zürich_Süd.jpg", "qvl_ZrichSdjpg"},
      {"http://h/-._~", "qvl_cam"},
      {"http://h/abcdefghijklmnopqrstuvwxyz0123456789.jpg", "qvl_abcdefghijklmnopqrstuvwx"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(aiPrefixFor(Webcam{QString(), QString::fromUtf8(c.uri)}), QString::fromUtf8(c.prefix)) << c.uri;
}

}  // namespace
}  // namespace quorvel
