// What a workflow needs against what a server offers, the server's refusals as sentences, the
// checks of a user's workflow file, and where the picture sits in an outpainted frame.
#include <gtest/gtest.h>
#include <QFile>

#include "app/ai/comfyui/client.h"
#include "app/ai/comfyui/graph.h"
#include "app/ai/plan.h"
#include "app/ai/workflow.h"
#include "imaging/errors.h"
#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeComfyUiServer;

// Each call parses a fresh copy, so a test can change its graph without affecting the next one.
Json builtIn() { return Json::parse(comfyui::builtInTemplate()); }

// A stock server as the real one answers: core nodes only, and no models installed.
Json stockServerWithoutModels() {
  // The changes below are made to this local value. Erasing a class makes the node itself missing,
  // while emptying a list of choices keeps the node and takes away its models.
  Json info = FakeComfyUiServer::defaultObjectInfo();
  for (const char* custom : {"SaveImageAdvanced", "ComfySwitchNode", "QwenImage21Cache", "TextEncodeQwenImage21"})
    info.erase(custom);
  // The outer array describes the input and its first element is the list of choices. "[[]]" is
  // therefore an input that exists but offers nothing, so no model name can match.
  info["UNETLoader"]["input"]["required"]["unet_name"] = Json::parse("[[]]");
  info["CLIPLoader"]["input"]["required"]["clip_name"] = Json::parse("[[]]");
  info["VAELoader"]["input"]["required"]["vae_name"] = Json::parse("[[]]");
  info["CheckpointLoaderSimple"]["input"]["required"]["ckpt_name"] = Json::parse("[[]]");
  return info;
}

// The checkpoint list is emptied as well, yet no checkpoint is reported: the comparison covers
// only what the graph uses. Each model carries the class that loads it in brackets, and the full
// text puts nodes before models.
TEST(WorkflowReadiness, NamesEveryMissingNodeAndModel) {
  const WorkflowGaps gaps = compareWithServer(builtIn(), stockServerWithoutModels());
  EXPECT_EQ(gaps.missingNodes,
            (QStringList{QStringLiteral("SaveImageAdvanced"), QStringLiteral("ComfySwitchNode"),
                         QStringLiteral("QwenImage21Cache"), QStringLiteral("TextEncodeQwenImage21")}));
  EXPECT_EQ(gaps.missingModels, (QStringList{QStringLiteral("qwen_image_2.1_int8_convrot.safetensors (UNETLoader)"),
                                             QStringLiteral("qwen3vl_8b_int8_convrot.safetensors (CLIPLoader)"),
                                             QStringLiteral("qwen_image_2.1_vae_bf16.safetensors (VAELoader)")}));
  EXPECT_FALSE(gaps.ready());
  EXPECT_EQ(gaps.fullText(),
            QStringLiteral("This server cannot run the AI workflow: missing nodes SaveImageAdvanced, ComfySwitchNode, "
                           "QwenImage21Cache, TextEncodeQwenImage21; missing models "
                           "qwen_image_2.1_int8_convrot.safetensors (UNETLoader), qwen3vl_8b_int8_convrot.safetensors "
                           "(CLIPLoader), qwen_image_2.1_vae_bf16.safetensors (VAELoader)"));
  // For the switch: the first gap by name, the rest counted, with a pointer to the whole list.
  EXPECT_EQ(gaps.shortText(),
            QStringLiteral("Server lacks SaveImageAdvanced and 3 more nodes, 3 models \u2014 details in Settings"));
}

// The first gap is named and left out of its group's count: nodes A and B with one model and one
// value read "A and 1 more node, 1 model, 1 unsupported value". A node standing alone is marked
// "(node)"; a model already has its loader in brackets.
TEST(WorkflowReadiness, TheShortTextNamesTheFirstGapWithinTheSentenceLimit) {
  // The values come last and default to none, so most cases can leave them out.
  const auto gaps = [](QStringList nodes, QStringList models, QStringList values = {}) {
    return WorkflowGaps{std::move(nodes), std::move(models), std::move(values)};
  };
  // Long enough that the name has to be shortened to make room for the counts and the closing
  // words.
  const QString longName = QString(300, QLatin1Char('N'));
  struct Case {
    const char* name;
    WorkflowGaps gaps;
    QString expected;  // or its start, when it ends in "…"
  } cases[] = {
      {"one node", gaps({QStringLiteral("SaveImageAdvanced")}, {}),
       QStringLiteral("Server lacks SaveImageAdvanced (node) \u2014 details in Settings")},
      {"nodes only", gaps({QStringLiteral("SaveImageAdvanced"), QStringLiteral("ComfySwitchNode")}, {}),
       QStringLiteral("Server lacks SaveImageAdvanced and 1 more node \u2014 details in Settings")},
      {"models only",
       gaps({}, {QStringLiteral("vae.safetensors (VAELoader)"), QStringLiteral("unet.safetensors (UNETLoader)"),
                 QStringLiteral("clip.safetensors (CLIPLoader)")}),
       QStringLiteral("Server lacks vae.safetensors (VAELoader) and 2 more models \u2014 details in Settings")},
      {"nodes, models and values",
       gaps({QStringLiteral("A"), QStringLiteral("B")}, {QStringLiteral("m (L)")}, {QStringLiteral("x (C.i)")}),
       QStringLiteral("Server lacks A and 1 more node, 1 model, 1 unsupported value \u2014 details in Settings")},
      {"a very long node name", gaps({longName, QStringLiteral("B")}, {QStringLiteral("m (L)")}),
       QStringLiteral("Server lacks NNNN…")},
  };
  for (const Case& c : cases) {
    const QString text = c.gaps.shortText();
    // An expected text ending in an ellipsis is compared as a beginning, with that last character
    // taken off. The exact point where a long name is cut is thus left open; the two checks below
    // hold the length and the ending.
    if (c.expected.endsWith(QStringLiteral("…")))
      EXPECT_TRUE(text.startsWith(c.expected.chopped(1))) << c.name << ": " << text.toStdString();
    else
      EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_LE(text.size(), kMaxSentence) << c.name;
    // The counts and the pointer to the details survive any name.
    EXPECT_TRUE(text.endsWith(QStringLiteral(" \u2014 details in Settings"))) << c.name;
  }
  // Without gaps the short text is the same sentence that the full text gives for a ready server.
  EXPECT_EQ(gaps({}, {}).shortText(), QStringLiteral("Ready for AI fill and upsample"));
}

// A constant is compared only where the server lists choices for that input. A missing model file
// and another value that is not offered are reported under different words: euler_x is an
// unsupported value, named with its class and input, while a .safetensors name is a missing model.
TEST(WorkflowReadiness, ChecksOnlyConstantsTheServerListsChoicesFor) {
  struct Case {
    const char* name;
    // Changes the graph, the server's answer or both before they are compared; an empty function
    // leaves a pair that fits.
    std::function<void(Json& graph, Json& info)> change;
    QString expected;
  } cases[] = {
      {"everything present", [](Json&, Json&) {}, QStringLiteral("Ready for AI fill and upsample")},
      {"one node class", [](Json&, Json& info) { info.erase("ComfySwitchNode"); },
       QStringLiteral("This server cannot run the AI workflow: missing nodes ComfySwitchNode")},
      {"a sampler the server does not have (not a model)",
       [](Json& graph, Json&) { graph["459:458"]["inputs"]["sampler_name"] = "euler_x"; },
       QStringLiteral("This server cannot run the AI workflow: unsupported values euler_x (KSampler.sampler_name)")},
      {"the input picture is filled per run and never checked",
       [](Json&, Json& info) { info["LoadImage"]["input"]["required"]["image"] = Json::parse("[[]]"); },
       QStringLiteral("Ready for AI fill and upsample")},
      {"inputs of a missing class are not looked at twice", [](Json&, Json& info) { info.erase("VAELoader"); },
       QStringLiteral("This server cannot run the AI workflow: missing nodes VAELoader")},
      {"a model in the optional inputs",
       [](Json& graph, Json& info) {
         // The choices have to be copied to the optional inputs before the required entry is
         // erased, or there would be no list left to compare with.
         info["VAELoader"]["input"]["optional"]["vae_name"] = info["VAELoader"]["input"]["required"]["vae_name"];
         info["VAELoader"]["input"]["required"].erase("vae_name");
         // This name is not among the moved choices, so the gap is found only if the optional
         // inputs are searched too.
         graph["459:454"]["inputs"]["vae_name"] = "other.safetensors";
       },
       QStringLiteral("This server cannot run the AI workflow: missing models other.safetensors (VAELoader)")},
  };
  for (const Case& c : cases) {
    // Both sides are built anew for each case, so a class erased in one is back in the next.
    Json graph = builtIn(), info = FakeComfyUiServer::defaultObjectInfo();
    c.change(graph, info);
    EXPECT_EQ(compareWithServer(graph, info).fullText(), c.expected) << c.name;
  }
}

// The server here has none of the four custom nodes and exactly one checkpoint, so a graph that
// used anything more would show up as a gap.
TEST(WorkflowReadiness, TheCoreWorkflowNeedsOnlyCoreNodesAndTheChosenCheckpoint) {
  Json info = stockServerWithoutModels();
  info["CheckpointLoaderSimple"]["input"]["required"]["ckpt_name"] = Json::parse(R"([["dreamshaper_8.safetensors"]])");
  const auto graphs = ComfyUiService::workflowGraphs({WorkflowChoice::Kind::core, "dreamshaper_8.safetensors", {}});
  // The choice yields two graphs, and the loop requires both to be ready; one alone would not be
  // enough for the feature.
  ASSERT_EQ(graphs.size(), 2u);
  for (const Json& g : graphs) EXPECT_TRUE(compareWithServer(g, info).ready()) << g.dump();
  EXPECT_EQ(serverChoices(info, QStringLiteral("CheckpointLoaderSimple"), QStringLiteral("ckpt_name")),
            QStringList{QStringLiteral("dreamshaper_8.safetensors")});

  // The name is put into the graph unchecked. Only the comparison with the server's list finds
  // that it is not installed.
  const auto other = ComfyUiService::workflowGraphs({WorkflowChoice::Kind::core, "sdxl.safetensors", {}});
  EXPECT_EQ(compareWithServer(other[0], info).fullText(),
            QStringLiteral("This server cannot run the AI workflow: missing models sdxl.safetensors "
                           "(CheckpointLoaderSimple)"));
  // An empty name is refused while the graphs are built, before a server's lists are involved.
  // Without the ADD_FAILURE line, a call that returned normally would pass unnoticed.
  try {
    ComfyUiService::workflowGraphs({WorkflowChoice::Kind::core, "", {}});
    ADD_FAILURE() << "no failure without a checkpoint";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Choose a checkpoint for the core-node workflow in Settings"));
  }
}

// The sentence starts from the error's message. Its details are added only when they name a node:
// "Node ID '#461'" becomes "(node #461)", and the message loses its full stop to make room for it.
// Other details, such as a repeat of the message, are left out. Errors of single nodes follow with
// class, message and details. node_errors may be an empty list or an object keyed by node id, and
// both have to be read.
TEST(ComfyUiSentences, RefusalsReadAsSentences) {
  struct Case {
    const char* name;
    // Appears in the sentence only when the body cannot be read as JSON, as with the 502 page.
    int status;
    std::string body;
    QString sentence;
  } cases[] = {
      {"unknown node, as 0.3.13 answers", 400,
       R"({"error": {"type": "invalid_prompt", "message": "Cannot execute because node SaveImageAdvanced does not exist.",
           "details": "Node ID '#461'", "extra_info": {}}, "node_errors": []})",
       QStringLiteral("ComfyUI refused the workflow: Cannot execute because node SaveImageAdvanced does not exist "
                      "(node #461)")},
      {"a model not in the list", 400,
       R"({"error": {"type": "prompt_outputs_failed_validation", "message": "Prompt outputs failed validation",
           "details": "", "extra_info": {}},
           "node_errors": {"4": {"errors": [{"type": "value_not_in_list", "message": "Value not in list",
             "details": "ckpt_name: 'sd15.safetensors' not in []", "extra_info": {}}],
             "dependent_outputs": ["9"], "class_type": "CheckpointLoaderSimple"}}})",
       QStringLiteral("ComfyUI refused the workflow: Prompt outputs failed validation: CheckpointLoaderSimple: Value "
                      "not in list (ckpt_name: 'sd15.safetensors' not in [])")},
      {"not JSON (a proxy's page)", 502, "<html>Bad Gateway</html>",
       QStringLiteral("ComfyUI refused the workflow: HTTP 502")},
      {"details that are not a node id", 400,
       R"({"error": {"type": "no_prompt", "message": "No prompt provided", "details": "No prompt provided"},
           "node_errors": []})",
       QStringLiteral("ComfyUI refused the workflow: No prompt provided")},
  };
  for (const Case& c : cases) {
    // The error is built from the status and the raw body alone, so these cases need no running
    // server.
    const ComfyUiError e = refusalError(c.status, QByteArray::fromStdString(c.body));
    EXPECT_EQ(e.sentence(), c.sentence) << c.name;
    // The raw answer is kept for the popup.
    EXPECT_TRUE(e.detail().endsWith(QString::fromStdString(c.body))) << c.name;
  }
  // A long message: its first line, cut to the limit.
  const std::string longBody =
      R"({"error": {"message": ")" + std::string(400, 'x') + R"(\nsecond line"}, "node_errors": []})";
  // In the raw string \n is a backslash and a letter, which the JSON parser turns into a real line
  // break. The message thus has two lines, and the first is still too long.
  const ComfyUiError cut = refusalError(400, QByteArray::fromStdString(longBody));
  // The length is met exactly, so the ellipsis and the words before the message are counted in the
  // limit.
  EXPECT_EQ(cut.sentence().size(), kMaxSentence);
  EXPECT_TRUE(cut.sentence().endsWith(QStringLiteral("…")));
  EXPECT_EQ(
      executionError(QStringLiteral("KSampler"), QStringLiteral("Allocation failed\nTraceback: …"), {}).sentence(),
      QStringLiteral("ComfyUI failed in KSampler: Allocation failed"));
}

// The unit depends on the length: 90 s stays in seconds, while 120 s becomes minutes, and exactly
// 60 s reads as one minute. 150 s is two and a half minutes and gives 3, but 2500 ms is two and a
// half seconds and gives 2. An hour is still told in minutes.
TEST(ComfyUiSentences, DurationsReadAsWords) {
  using namespace std::chrono_literals;
  const std::pair<std::chrono::microseconds, const char*> cases[] = {
      {1s, "1 second"},    {45s, "45 seconds"}, {60s, "1 minute"},     {90s, "90 seconds"},
      {120s, "2 minutes"}, {150s, "3 minutes"}, {60min, "60 minutes"}, {2500ms, "2 seconds"},
  };
  for (const auto& [span, words] : cases) EXPECT_EQ(durationInWords(span), QString::fromLatin1(words)) << words;
}

// Each refused file breaks one rule, so its sentence shows which check stopped it. The oversized
// file is a valid workflow behind a run of spaces and can fail only on its size; at ten bytes over
// the limit it still rounds to 4.0 MB. A preview node counts as an image output just as a save
// node does.
TEST(WorkflowFile, AcceptsAnApiExportAndRefusesEverythingElseInWords) {
  testing::TempHome home;
  const QString good = R"({"3": {"inputs": {"image": "{input_image}"}, "class_type": "LoadImage"},
                           "9": {"inputs": {"images": ["3", 0], "filename_prefix": "x"}, "class_type": "SaveImage"}})";
  struct Case {
    const char* name;
    QByteArray bytes;
    QString error;  // empty: accepted
  } cases[] = {
      {"an API export", good.toUtf8(), {}},
      {"double-brace placeholder and a preview output",
       R"({"1": {"inputs": {"image": "{{input_image}}"}, "class_type": "LoadImage"},
           "2": {"inputs": {"images": ["1", 0]}, "class_type": "PreviewImage"}})",
       {}},
      {"not JSON", "{\"3\": ", QStringLiteral("The workflow file is not JSON: …")},
      {"nested too deep", QByteArray(5000, '[') + QByteArray(5000, ']'),
       QStringLiteral("The workflow file is nested too deeply")},
      {"the UI format", R"({"nodes": [], "links": [], "version": 0.4})",
       QStringLiteral("The workflow file is not in ComfyUI's API format (save it with \"Export (API)\")")},
      {"a list", "[1, 2]",
       QStringLiteral("The workflow file is not in ComfyUI's API format (save it with \"Export (API)\")")},
      {"no input placeholder",
       R"({"3": {"inputs": {"image": "cat.png"}, "class_type": "LoadImage"},
           "9": {"inputs": {"images": ["3", 0]}, "class_type": "SaveImage"}})",
       QStringLiteral("The workflow file has no {input_image} placeholder: put it as the image of its LoadImage node")},
      {"no image output", R"({"3": {"inputs": {"image": "{input_image}"}, "class_type": "LoadImage"}})",
       QStringLiteral("The workflow file has no image output (a SaveImage node)")},
      {"too large", QByteArray(kMaxWorkflowFileBytes + 10, ' ') + good.toUtf8(),
       QStringLiteral("The workflow file is too large (4.0 MB; at most 4 MB)")},
  };
  for (const Case& c : cases) {
    // The same path is used in every round, and each case overwrites the file of the one before.
    const QString path = home.path() + QStringLiteral("/workflow_api.json");
    testing::writeBytes(path, c.bytes);
    // Declared inside the loop so that it starts empty each time: a call that returns leaves it
    // empty, which is how acceptance is expected in the table.
    QString error;
    try {
      readWorkflowFile(path);
    } catch (const FormatError& e) {
      error = e.message();
    }
    // The text after "not JSON:" comes from the parser and is not pinned down; only the beginning
    // is compared.
    if (c.error.endsWith(QStringLiteral("…")))
      EXPECT_TRUE(error.startsWith(c.error.chopped(1))) << c.name << ": " << error.toStdString();
    else
      EXPECT_EQ(error, c.error) << c.name;
  }
  // A path without a file raises the same exception type as bad contents, so callers need one
  // handler for both. The message names the full path.
  QString missing;
  try {
    readWorkflowFile(home.path() + QStringLiteral("/nothing.json"));
  } catch (const FormatError& e) {
    missing = e.message();
  }
  EXPECT_EQ(missing,
            QStringLiteral("The workflow file does not exist: ") + home.path() + QStringLiteral("/nothing.json"));
}

// The picture is scaled by the smaller of the two ratios, so nothing of it is cut off. 640 x 480
// in 1920 x 1080 grows by 2.25 to 1440 x 1080, and the 480 spare columns give 240 on each side.
// 1920 x 1080 in 1080 x 1920 shrinks to 607.5 rows, rounded to 608, which leaves 1312 rows or 656
// above and below.
TEST(OutpaintPads, PutTheWholePictureInTheFrameAndPadTheRest) {
  struct Case {
    // Empty when the picture's size is not known; the result then has no pads, so nothing is left
    // to paint.
    std::optional<DisplaySize> input;
    AiTargetSize target;
    // The scaled picture's width and height come first, then the four pads, with the horizontal
    // and vertical ones alternating.
    OutpaintPads pads;
  } cases[] = {
      // A 4:3 picture in a 16:9 frame: full height, pads left and right.
      {DisplaySize{640, 480}, {1920, 1080}, {1440, 1080, 240, 0, 240, 0}},
      // The same shape: nothing to paint.
      {DisplaySize{1920, 1080}, {1920, 1080}, {1920, 1080, 0, 0, 0, 0}},
      // A wide picture on a portrait monitor: full width, pads above and below (odd split).
      {DisplaySize{1920, 1080}, {1080, 1920}, {1080, 608, 0, 656, 0, 656}},
      {DisplaySize{1000, 1000}, {1920, 1081}, {1081, 1081, 419, 0, 420, 0}},
      // Unknown size: the picture fills the frame.
      {std::nullopt, {1920, 1080}, {1920, 1080, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const OutpaintPads p = outpaintPads(c.input, c.target);
    EXPECT_EQ(p, c.pads) << c.target.width << "x" << c.target.height;
    // Picture and pads must add up to the frame to the pixel. With 839 spare columns, halving
    // twice would give 419 + 419 and leave one column over, so one side has to take 420.
    EXPECT_EQ(p.innerWidth + p.left + p.right, c.target.width);
    EXPECT_EQ(p.innerHeight + p.top + p.bottom, c.target.height);
  }
}

}  // namespace
}  // namespace quorvel
