#pragma once
// Opens web links in the browser and mailto: links in the mail program.
#include <QUrl>

namespace quorvel {

class UrlOpener {
 public:
  static constexpr const char* kServiceName = "url_launcher";
  virtual ~UrlOpener() = default;
  virtual bool openUrl(const QUrl& url) = 0;
};

}  // namespace quorvel
