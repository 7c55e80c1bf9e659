// libFuzzer target for the catalogue reader ("webcams.json", shipped and the user's own): any
// bytes give a list (empty when unusable), never a crash, a hang or a non-finite position;
// the user's own places are web addresses only, each with a cache name inside the data folder;
// the entries it cannot use come back byte for byte from the file it would write.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/services/own_catalogue.h"
#include "app/services/webcam_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  const QList<quorvel::Webcam> shipped = quorvel::WebcamService::parseCatalogue(text);
  for (const quorvel::Webcam& w : shipped) {
    if (!std::isfinite(w.lat) || !std::isfinite(w.lng)) std::abort();
    (void)w.fileName();
  }
  const quorvel::OwnCatalogue own = quorvel::OwnCatalogueFile::parse(text);
  for (const quorvel::Webcam& w : quorvel::mergeCatalogues(shipped, own.webcams)) {
    if (!std::isfinite(w.lat) || !std::isfinite(w.lng)) std::abort();
    const QString name = w.fileName();
    if (w.own &&
        (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) || !quorvel::isWebPictureAddress(w.uri)))
      std::abort();
  }
  if (!own.error) {
    const quorvel::OwnCatalogue back =
        quorvel::OwnCatalogueFile::parse(quorvel::OwnCatalogueFile::encode(own.webcams, own.unusable));
    if (back.error || back.webcams.size() != own.webcams.size() || back.unusable.size() != own.unusable.size())
      std::abort();
    for (qsizetype i = 0; i < own.unusable.size(); ++i)
      if (back.unusable[i].text != own.unusable[i].text) std::abort();
  }
  return 0;
}
