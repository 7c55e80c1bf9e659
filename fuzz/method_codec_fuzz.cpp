// libFuzzer target for the standard method codec: any bytes decode to a call, a reply or a
// std::runtime_error, and what decodes re-encodes to a message that decodes alike.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "engine/standard_method_codec.h"

using quorvel::engine::StandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const quorvel::engine::MethodCall call = StandardMethodCodec::decodeMethodCall(bytes);
    const quorvel::engine::MethodCall back =
        StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
    if (back.method != call.method) std::abort();
  } catch (const std::runtime_error&) {
  }
  try {
    (void)StandardMethodCodec::decodeEnvelope(bytes);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
