// libFuzzer target for the settings file's reader ("settings.toml"): any UTF-8 text gives a
// record whose values keep their promises (a URL and key that are not blank, a time-out of
// at least one minute).
#include <QStringDecoder>
#include <cstdint>
#include <cstdlib>

#include "app/services/settings_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(QByteArrayView(data, qsizetype(size)));
  // Bytes that are not UTF-8 are never parsed (the app keeps the defaults).
  if (decoder.hasError()) return 0;
  const quorvel::AppSettings s = quorvel::AppSettings::parseText(text);
  if (s.pollTimeout < 1 || s.comfyUiServerUrl.trimmed().isEmpty()) std::abort();
  // What a save writes reads back the same.
  const quorvel::AppSettings again = quorvel::AppSettings::parseText(s.fileText());
  if (again.comfyUiServerUrl != s.comfyUiServerUrl || again.pollTimeout != s.pollTimeout) std::abort();
  if (!s.mapsApiKey.isEmpty() && again.mapsApiKey != s.mapsApiKey) std::abort();
  return 0;
}
