// The workflow template: the built-in copy and the substitution of a run's values.
#include <gtest/gtest.h>
#include <QFile>

#include "app/ai/comfyui/client.h"
#include "app/ai/comfyui/graph.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using Json = nlohmann::ordered_json;

// The values generate passes for a 1920 x 1080 run, in its order.
ComfyUiService::Replacements runValues(const std::string& inputImage = "x.jpg") {
  // Substitution runs through these pairs from top to bottom, so their order matters to the
  // results. The test on inserted text needs input_image to be the first pair and filename_prefix
  // to be the last.
  return {{"input_image", inputImage},
          {"prompt", std::string(ComfyUiService::kPrompt)},
          {"width", 1920},
          {"height", 1080},
          {"longest_edge", 1920},
          {"short_edge", 1080},
          {"target_size", 1920},
          {"resolution", 1080},
          {"seed", 42},
          {"filename_prefix", "qvl_cam"}};
}

// The value is wrapped under the key "n" and taken out again after the substitution. What comes
// back is a Json and not text, so a test can tell the number 1920 from the string "1920".
Json substitute(const Json& value, const ComfyUiService::Replacements& values = runValues()) {
  return comfyui::applyTemplate(Json{{"n", value}}, values)["n"];
}

TEST(WorkflowTemplate, TheBuiltInCopyIsTheShippedFileAndTheNodeTable) {
  QFile shipped(testing::sourceDir() + QStringLiteral("/assets/workflows/i2i_qwen_image_2.1.json"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  // trimmed removes white space at the two ends of the file, so a closing newline there is
  // allowed. A difference anywhere inside fails.
  EXPECT_EQ(QByteArray(comfyui::builtInTemplate()), shipped.readAll().trimmed());

  const Json t = Json::parse(comfyui::builtInTemplate());
  std::vector<std::string> ids;
  // ordered_json keeps keys in the order of the text, so this compares the file's own node order.
  // A sorting map would put "459:451" ahead of "461".
  for (const auto& [id, node] : t.items()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"461", "470", "459:451", "459:453", "459:454", "459:456", "459:457",
                                           "459:458", "459:468", "459:469", "459:474"}));
  EXPECT_EQ(t["459:458"].dump(),
            R"({"inputs":{"seed":"{seed}","steps":25,"cfg":1,"sampler_name":"euler","scheduler":"simple",)"
            R"("denoise":1,"model":["459:469",0],"positive":["459:474",0],"negative":["459:474",1],)"
            R"("latent_image":["459:468",0]},"class_type":"KSampler"})");
  EXPECT_EQ(t["459:468"]["inputs"]["switch"], Json(true));
  EXPECT_EQ(t["459:474"]["inputs"]["images.image_1"], Json::parse(R"(["470", 0])"));
  EXPECT_EQ(t["461"]["inputs"]["format.bit_depth"], "8-bit");
}

// What counts is the finished text, not whether the placeholder filled the whole string.
// "qvl_{seed}.png" becomes "qvl_42.png", which is no number and stays text, while "{short_edge}.5"
// becomes "1080.5" and turns into a number. Unknown names and names with blanks inside the braces
// stay untouched.
TEST(WorkflowTemplate, WholePlaceholdersBecomeNumbersPartialOnesStayText) {
  struct Case {
    Json in;
    Json out;
  } cases[] = {
      {"{width}", 1920},
      {"{{width}}", 1920},
      {" {seed} ", 42},  // trimmed before reading the number
      {"{{width}}x{{height}}", "1920x1080"},
      {"qvl_{seed}.png", "qvl_42.png"},
      {"{prompt}", ComfyUiService::kPrompt},
      {"{input_image}", "x.jpg"},
      {"{filename_prefix}", "qvl_cam"},
      {"{longest_edge}/{short_edge}/{target_size}/{resolution}", "1920/1080/1920/1080"},
      {"{short_edge}.5", 1080.5},
      {"-{seed}", -42},
      {"0x{seed}", 66},  // hexadecimal reads as an integer too
      {"{unknown}", "{unknown}"},
      {"{ width }", "{ width }"},
      {"", ""},
      {25, 25},
      {true, true},
      {nullptr, nullptr},
      {Json::parse(R"(["459:469", 0])"), Json::parse(R"(["459:469", 0])")},
      {Json::parse(R"(["{width}", "{seed}"])"), Json::parse(R"([1920, 42])")},
  };
  for (const Case& c : cases) {
    const Json got = substitute(c.in);
    EXPECT_EQ(got, c.out) << c.in.dump() << " -> " << got.dump();
    // Equality alone would accept 1920.0 for 1920, since the library compares numbers across their
    // kinds. The type check also demands a signed integer, because the expected values are built
    // from int.
    EXPECT_EQ(got.type(), c.out.type()) << c.in.dump();
  }
}

// Placeholders in keys are left alone at each depth while the values beside them are filled.
// "b{width}" also stays ahead of "a", so nothing is sorted on the way.
TEST(WorkflowTemplate, KeysOrderAndTheTemplateStayAsTheyWere) {
  const Json t = Json::parse(R"({"b{width}": {"z": "{width}", "a": {"{seed}": "{seed}"}}, "a": 1})");
  // A deep copy taken before the call, so the last check can show that the argument was not
  // altered.
  const Json before = t;
  const Json out = comfyui::applyTemplate(t, runValues());
  EXPECT_EQ(out.dump(), R"({"b{width}":{"z":1920,"a":{"{seed}":42}},"a":1})");
  EXPECT_EQ(t, before);
}

TEST(WorkflowTemplate, InsertedTextIsSearchedForLaterKeysAndEscaped) {
  // input_image comes first: a placeholder inside its value is filled by a later key.
  EXPECT_EQ(substitute("{input_image}", runValues("{width}.jpg")), Json("1920.jpg"));
  // The seed pair comes after input_image, so the inserted "{seed}" becomes "42", and only then is
  // the text read as a number.
  EXPECT_EQ(substitute("{input_image}", runValues("{seed}")), Json(42));
  // A later key's value is not searched for an earlier key's placeholder.
  ComfyUiService::Replacements values = runValues();
  // back() is the filename_prefix pair. By the time its value is inserted the pass for input_image
  // is over, so the placeholder stays as text.
  values.back().second = "{input_image}";
  EXPECT_EQ(substitute("{filename_prefix}", values), Json("{input_image}"));
  // Inserted text is escaped once more for JSON.
  EXPECT_EQ(substitute("{input_image}", runValues("a\"b\\c.jpg")), Json("a\\\"b\\\\c.jpg"));
}

TEST(WorkflowTemplate, JsonEscape) {
  struct Case {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("a\tb\"c") + QChar(1), QStringLiteral("a\\tb\\\"c\\u0001")},
      {QStringLiteral("\\ \n \r"), QStringLiteral("\\\\ \\n \\r")},
      {QString(QChar(0x1f)) + QChar(0), QStringLiteral("\\u001f\\u0000")},
      {QStringLiteral("Zürich ✓ \x7f"), QStringLiteral("Zürich ✓ \x7f")},
      {QString(), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(comfyui::jsonEscape(c.in), c.out) << c.in.toStdString();
}

}  // namespace
}  // namespace quorvel
