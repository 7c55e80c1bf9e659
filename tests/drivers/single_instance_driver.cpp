// A process that takes the single-instance guard as the app does, for tests that need two
// launches at the same moment. It waits for a line on standard input (so several drivers
// start their guard together), then either prints "turned-away" and ends with 0, or prints
// "guarding <port>", then "show <arguments as JSON>" for each later launch, and releases the
// guard when standard input ends or says "quit".
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/services/single_instance_service.h"
#include "app/utils/async.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

QCoro::Task<> run(QStringList arguments) {
  auto& guard = quorvel::SingleInstanceService::instance();
  const bool mayRun = co_await guard.acquire(arguments, [](const QStringList& forwarded) {
    nlohmann::json args = nlohmann::json::array();
    for (const QString& a : forwarded) args.push_back(a.toStdString());
    say("show " + args.dump());
  });
  if (!mayRun) {
    say("turned-away");
    QCoreApplication::exit(0);
    co_return;
  }
  say("guarding " + std::to_string(guard.port().value_or(0)));
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  QObject::connect(input, &QSocketNotifier::activated, qApp, [input]() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0 && std::string(buffer, size_t(n)).find("quit") == std::string::npos) return;
    input->setEnabled(false);
    quorvel::startDetached([]() -> QCoro::Task<> {
      co_await quorvel::SingleInstanceService::instance().release();
      say("released");
      QCoreApplication::exit(0);
    }());
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string go;
  std::getline(std::cin, go);
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  quorvel::startDetached(run(arguments));
  return app.exec();
}
