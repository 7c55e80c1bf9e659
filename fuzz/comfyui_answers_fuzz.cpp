// libFuzzer target for the readers of the ComfyUI server's answers ("/system_stats",
// "/upload/image", "/prompt", "/history/", "/queue", a refused "/prompt", "/object_info") and of
// a workflow file. The first byte picks the reader; the rest is the body. Each reader answers
// or throws the failure its step reports, nothing else; every sentence keeps its length limit.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/ai/comfyui/client.h"
#include "app/ai/comfyui/graph.h"
#include "app/utils/json.h"
#include "imaging/errors.h"

using quorvel::ComfyUiService;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const QString promptId = QStringLiteral("p1");
  try {
    switch (data[0] % 8) {
      case 0:
        (void)ComfyUiService::describeSystemStats(body);
        break;
      case 1:
        (void)ComfyUiService::readStoredName(body);
        break;
      case 2:
        (void)ComfyUiService::readPromptId(body);
        break;
      case 3:
        (void)ComfyUiService::readHistory(body, promptId);
        break;
      case 4:
        if (ComfyUiService::readQueuePosition(body, promptId) < 0) std::abort();
        break;
      case 5:
        if (quorvel::refusalError(400, body).sentence().size() > quorvel::kMaxSentence) std::abort();
        break;
      case 6: {
        const auto info = quorvel::tryParseJson(std::string_view(body.constData(), size_t(body.size())));
        if (!info) break;
        const auto gaps =
            quorvel::compareWithServer(nlohmann::ordered_json::parse(quorvel::comfyui::coreFillTemplate()), *info);
        if (gaps.shortText().size() > quorvel::kMaxSentence) std::abort();
        break;
      }
      default:
        (void)quorvel::checkWorkflowText(body, QStringLiteral("fuzz"));
    }
  } catch (const quorvel::ComfyUiError& e) {
    if (e.sentence().size() > quorvel::kMaxSentence) std::abort();
  } catch (const quorvel::StateError&) {
  } catch (const quorvel::FormatError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
