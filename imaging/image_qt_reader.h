#pragma once
// Qt's image readers, for the formats libvips reads only through its blocked loaders (BMP,
// ICO, ...). They live in a small module of their own that the codec loads on first need, so
// that a process which only ever meets JPEG and PNG never loads Qt's GUI library.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace quorvel::codec {

// Pixels decoded by Qt: rows of 4 bytes a pixel (RGBA, or RGBX without alpha), no padding.
struct QtPixels {
  std::shared_ptr<const void> owner;  // keeps `data` alive
  const unsigned char* data = nullptr;
  int64_t size = 0;
  int width = 0;
  int height = 0;
  bool alpha = false;
};

enum class QtRead { NoFormat, Read, Failed };

// The module's entry points, looked up by these names.
using QtClaimedSizeFn = bool (*)(const QByteArray& bytes, int64_t* width, int64_t* height);
using QtDecodeFn = QtRead (*)(const QByteArray& bytes, QtPixels* out, QString* error);
inline constexpr const char* kQtClaimedSizeName = "quorvel_qt_claimed_size";
inline constexpr const char* kQtDecodeName = "quorvel_qt_decode";

// The module's entry points, loaded on first need; null when the module cannot be loaded.
struct QtReaders {
  QtClaimedSizeFn claimedSize = nullptr;
  QtDecodeFn decode = nullptr;
};
const QtReaders& qtReaders();

// Opens a module that lives beside the imaging library, never to be unloaded (the pixels and
// exceptions it makes outlive any call into it); null when it cannot, with dlerror()'s text
// in `error` when given.
void* openImagingModule(const char* fileName, QString* error = nullptr);

}  // namespace quorvel::codec
