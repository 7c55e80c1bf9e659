// libFuzzer target for the state file's reader ("state.json"): any bytes give the restored
// values or none, within their promises (a monitor index inside the list, positive durations).
#include <cstdint>
#include <cstdlib>

#include "app/providers/app_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<quorvel::RestoredState> restored = quorvel::readStateFile(bytes, 2);
  if (!restored) return 0;
  if (restored->monitorIndex && (*restored->monitorIndex < 0 || *restored->monitorIndex >= 2)) std::abort();
  if (restored->aiDurations) {
    quorvel::Duration total{0};
    for (const auto& [variant, d] : *restored->aiDurations) {
      if (d.count() <= 0) std::abort();
      total += d;  // the sum of both must not overflow (UBSan would see it)
    }
  }
  if (restored->selectedUri && restored->selectedUri->isEmpty()) std::abort();
  return 0;
}
