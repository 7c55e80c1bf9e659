#pragma once
// The embedded web view the host registers: a page loaded from an HTML string, JavaScript
// on, and named page-to-app message channels. The engine behind it is heavy (a renderer
// process per page), so callers create a controller only when they show it and destroy it
// when they no longer need it; destroying the controller releases its page, its widget and
// the renderer process.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class QWidget;

namespace quorvel {

// Creating a view or handing it a page failed.
class WebViewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WebViewController {
 public:
  virtual ~WebViewController() = default;
  // JavaScript without restriction (on by default in most engines; callers say so anyway).
  virtual void setJavaScriptEnabled(bool enabled) = 0;
  // Makes `window.<name>.postMessage(text)` available to the page's scripts from the start of
  // every page load; each call hands `text` to onMessage on the UI thread. Add channels
  // before loading the page.
  virtual void addJavaScriptChannel(const QString& name, std::function<void(const QString&)> onMessage) = 0;
  // Starts loading `html` as the page (no base address). Completes once the engine has the
  // page; failures throw WebViewError. Subresources load on after that.
  virtual QCoro::Task<> loadHtmlString(QString html) = 0;
  // The view to place in a layout. Owned by the controller: it goes with the controller.
  virtual QWidget* widget() = 0;
};

class WebViewFactory {
 public:
  static constexpr const char* kServiceName = "web_view";
  virtual ~WebViewFactory() = default;
  // A new controller whose widget has `parent` as its parent; throws WebViewError.
  virtual std::unique_ptr<WebViewController> create(QWidget* parent) = 0;
  // Whether the engine is installed at all (it comes in a package of its own), told without
  // loading it.
  virtual bool installed() const { return true; }
};

}  // namespace quorvel
