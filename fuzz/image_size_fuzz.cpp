// libFuzzer target for the size reader's header walk (and the codec's JPEG walks beside it). Besides the sanitizers'
// checks it holds the walk to its promises: it ends, reads only inside the input, reads a few bytes per marker (never
// segment contents), and answers only sizes with two non-zero sides.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/image_header.h"

namespace {

class FuzzSource final : public quorvel::ByteSource {
 public:
  FuzzSource(const uint8_t* data, size_t size) : data_(data), size_(int64_t(size)) {}
  std::optional<int64_t> length() override { return size_; }
  int64_t readAt(int64_t offset, uint8_t* out, int64_t count) override {
    if (offset < 0 || count < 0 || count > 32) std::abort();  // the walk asks for at most 32
    ++reads;
    if (offset > size_) return -1;
    const int64_t n = count < size_ - offset ? count : size_ - offset;
    std::memcpy(out, data_ + offset, size_t(n));
    bytesRead += n;
    return n;
  }
  int64_t reads = 0;
  int64_t bytesRead = 0;

 private:
  const uint8_t* data_;
  int64_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSource source(data, size);
  const std::optional<quorvel::DisplaySize> result = quorvel::readImageHeaderSize(source);
  if (result) {
    if (!(result->width >= 1 && result->height >= 1)) std::abort();
    if (result->width > 4294967295.0 || result->height > 4294967295.0) std::abort();
  }
  // Each pass moves at least one byte forward and reads at most 4 bytes, plus the head (32)
  // and the frame (5): a walk that loops or reads contents breaks this.
  const int64_t n = int64_t(size);
  if (source.reads > 2 * n + 4) std::abort();
  if (source.bytesRead > 32 + 4 * n + 5) std::abort();

  // The EXIF finder and the end-marker walk of the codec read only inside the input (the
  // sanitizers check the second, which reads memory directly) and always end.
  FuzzSource exifSource(data, size);
  if (const auto exif = quorvel::findJpegExif(exifSource))
    if (exif->offset < 0 || exif->size < 0 || exif->offset + exif->size > n) std::abort();
  (void)quorvel::jpegLacksEndMarker(data, n);
  return 0;
}
