#include "engine/view_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QVBoxLayout>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

namespace quorvel::engine {

Engine::Engine() : registry_(&messenger_) {}
Engine::~Engine() = default;

namespace {
// The folder this engine library was loaded from. App is installed beside it (the private
// library folder of an installation, lib/ of a build tree), wherever that folder is.
QString ownLibraryDir() {
#if defined(__unix__) || defined(__APPLE__)
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownLibraryDir), &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
  return {};
}

// Looks for the App library beside the engine, then beside the executable.
EntryPoint loadDefaultEntryPoint() {
  const QString exeDir = QCoreApplication::applicationDirPath();
  QStringList candidates;
  if (const QString libDir = ownLibraryDir(); !libDir.isEmpty()) candidates << libDir + QStringLiteral("/libApp.so");
  candidates << exeDir + QStringLiteral("/../lib/libApp.so") << exeDir + QStringLiteral("/libApp.so")
             << exeDir + QStringLiteral("/../Frameworks/App.framework/App") << QStringLiteral("App");
  for (const QString& path : candidates) {
    QLibrary lib(path);
    auto fn = reinterpret_cast<EntryPointFunction>(lib.resolve(kEntryPointSymbol));
    if (fn) {
      return [fn](Engine* e, const QStringList& args) { fn(e, &args); };
    }
  }
  return nullptr;
}
}  // namespace

ViewController::ViewController(QWidget* parent) : ViewController(EntryPoint{}, parent) {}

ViewController::ViewController(EntryPoint entryPoint, QWidget* parent)
    : QWidget(parent), engine_(std::make_unique<Engine>()), entryPoint_(std::move(entryPoint)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  engine_->setView(this);
}

ViewController::~ViewController() = default;

bool ViewController::run(const QStringList& arguments) {
  if (started_) return true;
  if (!entryPoint_) entryPoint_ = loadDefaultEntryPoint();
  if (!entryPoint_) {
    std::fprintf(stderr, "could not load the App library\n");
    return false;
  }
  started_ = true;
  entryPoint_(engine_.get(), arguments);
  return true;
}

}  // namespace quorvel::engine
