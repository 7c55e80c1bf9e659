// libFuzzer target for the catalogue reader ("webcams.json"): any bytes give a list (empty
// when unusable), never a crash, a hang or a non-finite position.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/services/webcam_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const quorvel::Webcam& w : quorvel::WebcamService::parseCatalogue(text)) {
    if (!std::isfinite(w.lat) || !std::isfinite(w.lng)) std::abort();
    (void)w.fileName();
  }
  return 0;
}
