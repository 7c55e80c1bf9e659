#include "engine/view_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QVBoxLayout>
#include <cstdio>

namespace quorvel::engine {

Engine::Engine() : registry_(&messenger_) {}
Engine::~Engine() = default;

namespace {
// Looks for the App library beside the executable (lib/ of a build or an installation).
EntryPoint loadDefaultEntryPoint() {
  const QString exeDir = QCoreApplication::applicationDirPath();
  const QStringList candidates = {
      exeDir + QStringLiteral("/../lib/libApp.so"),
      exeDir + QStringLiteral("/libApp.so"),
      exeDir + QStringLiteral("/../Frameworks/App.framework/App"),
      QStringLiteral("App"),
  };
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
