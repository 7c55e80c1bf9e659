// libFuzzer target for the readers of the ComfyUI server's answers ("/system_stats",
// "/upload/image", "/prompt", "/history/", "/queue"). The first byte picks the reader; the
// rest is the body. Each reader answers or throws the failure its step reports, nothing else.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/services/comfyui_service.h"
#include "imaging/errors.h"

using quorvel::ComfyUiService;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const QString promptId = QStringLiteral("p1");
  try {
    switch (data[0] % 5) {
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
      default:
        if (ComfyUiService::readQueuePosition(body, promptId) < 0) std::abort();
    }
  } catch (const quorvel::StateError&) {
  } catch (const quorvel::FormatError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
