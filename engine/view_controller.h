#pragma once
// The UI engine as the host embeds it: an engine (messenger + plug-in registry) and a view
// widget in which App builds its screens. The default view controller loads the App library
// and runs its entry point with the process's arguments once the host has registered its
// plug-ins.
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/plugin_registry.h"

namespace quorvel::engine {

class Engine {
 public:
  Engine();
  ~Engine();
  BinaryMessenger* messenger() { return &messenger_; }
  PluginRegistry& registry() { return registry_; }
  // The widget App builds its UI into; the host makes it the window's content.
  QWidget* view() const { return view_; }
  void setView(QWidget* view) { view_ = view; }

 private:
  BinaryMessenger messenger_;
  PluginRegistry registry_;
  QWidget* view_ = nullptr;
};

// App's entry point: `main(arguments)` with the engine it runs in.
using EntryPoint = std::function<void(Engine* engine, const QStringList& arguments)>;

// Name of the exported C function the default controller resolves in the App library.
inline constexpr const char* kEntryPointSymbol = "quorvel_app_entry";
using EntryPointFunction = void (*)(Engine* engine, const QStringList* arguments);

class ViewController : public QWidget {
  Q_OBJECT
 public:
  // Default engine, default project: the entry point is resolved in the App library.
  explicit ViewController(QWidget* parent = nullptr);
  ViewController(EntryPoint entryPoint, QWidget* parent = nullptr);
  ~ViewController() override;

  Engine* engine() { return engine_.get(); }
  PluginRegistry& registry() { return engine_->registry(); }

  // Runs the entry point once with the arguments; the host calls it after registering
  // its plug-ins. Returns false (with a message on stderr) when App cannot be loaded.
  bool run(const QStringList& arguments);

 private:
  std::unique_ptr<Engine> engine_;
  EntryPoint entryPoint_;
  bool started_ = false;
};

}  // namespace quorvel::engine
