// The embedded web view as App sees it. The web engine behind it is the largest part of the
// program (its libraries, its helper processes and the OpenGL stack it composes with), and
// most of the time nobody looks at the 3-D map: the engine lives in a library of its own that
// is loaded the first time a view is created, so that until then none of it is in the process.
#include <dlfcn.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>

#include "app/platform/services.h"
#include "host/plugins/plugins.h"
#include "host/plugins/web_view_library.h"

// Qt's own hook for the context every later OpenGL context shares with (what
// Qt::AA_ShareOpenGLContexts creates at start-up); exported by Qt GUI, declared in no public
// header.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace quorvel::host {

namespace {

// The web engine composes its pages through OpenGL textures that the window's own context must
// be able to use, so every context has to share with one global context; without it the engine
// ends the process on its first page. Qt makes that context at start-up when
// Qt::AA_ShareOpenGLContexts is set, which maps the whole OpenGL driver (about 50 MiB here) into
// a process that may never show a page. The engine accepts one made later, so long as it exists
// before the engine's library is loaded and before any window composes through OpenGL. (Setting
// the attribute itself this late only earns a warning: the context is what counts.)
void ensureSharedOpenGlContext() {
  if (qt_gl_global_share_context()) return;
  auto* context = new QOpenGLContext(QCoreApplication::instance());
  if (!context->create()) {
    // No OpenGL here: the engine then draws in software.
    delete context;
    return;
  }
  qt_gl_set_global_share_context(context);
}

// Where the engine's library may be: beside App (installed together), then the library folder
// beside the program's folder, then the system's search path.
QStringList libraryCandidates() {
  const QString file = QStringLiteral("lib") + QLatin1String(kWebViewLibrary) + QStringLiteral(".so");
  QStringList candidates;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&platformServices), &info) && info.dli_fname)
    candidates << QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(file);
  candidates << QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib")).absoluteFilePath(file);
  candidates << QLatin1String(kWebViewLibrary);
  candidates.removeDuplicates();
  return candidates;
}

// The engine's factory, loaded once per process and kept to its end: the engine cannot be
// unloaded once it has run.
WebViewFactory& engineFactory() {
  static WebViewFactory* factory = nullptr;
  if (factory) return *factory;
  ensureSharedOpenGlContext();
  // The engine's sandbox refuses to run as root; it reads this when its first page starts.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QString errors;
  for (const QString& candidate : libraryCandidates()) {
    if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate)) continue;
    QLibrary library(candidate);
    auto create = reinterpret_cast<CreateWebViewFactory>(library.resolve(kWebViewEntryPoint));
    if (create) {
      factory = create();
      if (factory) return *factory;
    }
    errors += library.errorString() + QLatin1Char(' ');
  }
  throw WebViewError(("the web engine is not available: " + errors.trimmed()).toStdString());
}

class LazyWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebViewController> create(QWidget* parent) override { return engineFactory().create(parent); }
  bool installed() const override {
    if (qEnvironmentVariableIsSet("QUORVEL_WEB_VIEW_MISSING")) return false;  // as without the package
    for (const QString& candidate : libraryCandidates())
      if (candidate.contains(QLatin1Char('/')) && QFileInfo::exists(candidate)) return true;
    return false;
  }
};

}  // namespace

void registerWebViewPlugin(engine::PluginRegistrar& registrar) {
  registrar.publish<WebViewFactory>(std::make_shared<LazyWebViewFactory>());
}

}  // namespace quorvel::host
