// The web view on QtWebEngine, built as a library of its own that the host loads the first time
// a view is created (see web_view_plugin.cpp): the engine maps hundreds of megabytes of
// libraries and needs the OpenGL stack, which an app sitting in the tray should not pay for.
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/platform/web_view.h"
#include "host/plugins/web_view_library.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::host {

namespace {

// One page-to-app channel as the page's web channel sees it.
class ChannelObject final : public QObject {
  Q_OBJECT
 public:
  explicit ChannelObject(std::function<void(const QString&)> onMessage, QObject* parent)
      : QObject(parent), onMessage_(std::move(onMessage)) {}
 public Q_SLOTS:
  void postMessage(const QString& text) {
    if (onMessage_) onMessage_(text);
  }

 private:
  std::function<void(const QString&)> onMessage_;
};

// A JavaScript string literal holding `text`.
QString jsString(const QString& text) {
  QString out = QStringLiteral("'");
  for (const QChar c : text) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) out += QLatin1Char('\\');
    if (c.unicode() < 0x20)
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out + QLatin1Char('\'');
}

// The page sees `window.<name>.postMessage` at once; the web channel behind it connects a
// moment later, so messages posted before that wait in a queue and go out in order.
QString channelShim(const QString& name) {
  return QStringLiteral(R"JS(
(function () {
  var name = %1;
  var queue = [], target = null;
  window[name] = { postMessage: function (m) {
    m = String(m);
    if (target) target.postMessage(m); else queue.push(m);
  } };
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      target = channel.objects[name];
      if (!target) return;
      var pending = queue; queue = [];
      pending.forEach(function (m) { target.postMessage(m); });
    });
  }
  connect();
})();
)JS")
      .arg(jsString(name));
}

QString webChannelLibrary() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

class QtWebViewController final : public WebViewController {
 public:
  explicit QtWebViewController(QWidget* parent) : view_(new QWebEngineView(parent)) {
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    channel_ = new QWebChannel(view_->page());
    view_->page()->setWebChannel(channel_, QWebEngineScript::MainWorld);
  }
  ~QtWebViewController() override {
    // The view owns its page; deleting both ends the page's renderer process.
    delete view_.data();
#if defined(__GLIBC__)
    // The engine frees much of the page's memory on its own threads shortly after; give the
    // freed heap back to the system once that has happened.
    QTimer::singleShot(3000, QCoreApplication::instance(), [] { malloc_trim(0); });
#endif
  }

  void setJavaScriptEnabled(bool enabled) override {
    if (!view_) return;
    view_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, enabled);
  }

  void addJavaScriptChannel(const QString& name, std::function<void(const QString&)> onMessage) override {
    if (!view_) throw WebViewError("the web view is gone");
    if (!libraryInstalled_) {
      const QString library = webChannelLibrary();
      if (library.isEmpty()) throw WebViewError("the web channel library is missing");
      addScript(QStringLiteral("qwebchannel"), library);
      libraryInstalled_ = true;
    }
    channel_->registerObject(name, new ChannelObject(std::move(onMessage), channel_));
    addScript(QStringLiteral("channel-") + name, channelShim(name));
  }

  QCoro::Task<> loadHtmlString(QString html) override {
    if (!view_) throw WebViewError("the web view is gone");
    // The engine hands a setHtml page over as a data address, which has a 2 MB limit.
    if (html.toUtf8().size() > 2 * 1024 * 1024) throw WebViewError("the page is too large");
    view_->setHtml(html);
    co_return;
  }

  QWidget* widget() override { return view_; }

 private:
  void addScript(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    view_->page()->scripts().insert(script);
  }

  QPointer<QWebEngineView> view_;
  QWebChannel* channel_ = nullptr;
  bool libraryInstalled_ = false;
};

class QtWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebViewController> create(QWidget* parent) override {
    return std::make_unique<QtWebViewController>(parent);
  }
};

}  // namespace

}  // namespace quorvel::host

extern "C" Q_DECL_EXPORT quorvel::WebViewFactory* quorvel_create_web_view_factory() {
  return new quorvel::host::QtWebViewFactory;
}

#include "web_view_engine.moc"
