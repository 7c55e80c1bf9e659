/*
 * Holds one process-wide set of services, built on first call.
 */
#include "app/platform/services.h"

namespace quorvel {

PlatformServices& platformServices() {
  static PlatformServices services;
  return services;
}

}  // namespace quorvel
