#pragma once
// The registry through which the host hands App its platform services. Each plug-in gets a
// registrar under its registration name and publishes one or more services on it; App looks
// services up by their service name (every service interface names itself: kServiceName).
#include <QHash>
#include <QString>
#include <memory>

#include "engine/binary_messenger.h"

namespace quorvel::engine {

class PluginRegistry;

class PluginRegistrar {
 public:
  PluginRegistrar(PluginRegistry* registry, QString pluginName)
      : registry_(registry), pluginName_(std::move(pluginName)) {}
  const QString& pluginName() const { return pluginName_; }
  BinaryMessenger* messenger() const;
  template <typename Service>
  void publish(std::shared_ptr<Service> service);

 private:
  PluginRegistry* registry_;
  QString pluginName_;
};

class PluginRegistry {
 public:
  explicit PluginRegistry(BinaryMessenger* messenger) : messenger_(messenger) {}
  PluginRegistrar& registrarForPlugin(const QString& pluginName);
  BinaryMessenger* messenger() const { return messenger_; }

  template <typename Service>
  void publish(std::shared_ptr<Service> service) {
    services_.insert(QString::fromLatin1(Service::kServiceName), std::static_pointer_cast<void>(service));
  }
  // None when no plug-in published the service.
  template <typename Service>
  std::shared_ptr<Service> lookup() const {
    auto it = services_.constFind(QString::fromLatin1(Service::kServiceName));
    if (it == services_.constEnd()) return nullptr;
    return std::static_pointer_cast<Service>(it.value());
  }
  QStringList pluginNames() const { return registrarOrder_; }

 private:
  BinaryMessenger* messenger_;
  QHash<QString, std::shared_ptr<PluginRegistrar>> registrars_;
  QStringList registrarOrder_;
  QHash<QString, std::shared_ptr<void>> services_;
};

inline BinaryMessenger* PluginRegistrar::messenger() const { return registry_->messenger(); }

template <typename Service>
void PluginRegistrar::publish(std::shared_ptr<Service> service) {
  registry_->publish<Service>(std::move(service));
}

}  // namespace quorvel::engine
