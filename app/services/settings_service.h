#pragma once
// The settings record and the settings file "settings.toml".
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/ai/ai.h"

namespace quorvel {

class AppSettings {
 public:
  static QString defaultServerUrl() { return QStringLiteral("http://localhost:8189"); }
  static constexpr int kDefaultPollTimeout = 60;

  AppSettings();  // the three defaults
  AppSettings(QString comfyUiServerUrl, QString mapsApiKey, int pollTimeout);

  QString comfyUiServerUrl;
  QString mapsApiKey;
  int pollTimeout;  // whole minutes, at least 1
  // The AI workflow ("workflow" and "checkpoint" beside the URL; absent means the built-in one).
  WorkflowChoice workflow;
  AppSettings withWorkflow(WorkflowChoice choice) const;

  AppSettings copyWith(std::optional<QString> comfyUiServerUrl = std::nullopt,
                       std::optional<QString> mapsApiKey = std::nullopt) const;

  // Reads the file, creating it or appending the maps table first when needed.
  // File-system failures propagate (FileSystemError).
  static QCoro::Task<AppSettings> load();
  static AppSettings loadSync();
  // As load, telling apart a file whose bytes are not UTF-8 text: it gets the defaults and is
  // left exactly as it is (nothing appended), so a hand-edited file is never mangled.
  struct Loaded;
  static QCoro::Task<Loaded> loadChecked();
  static Loaded loadCheckedSync();
  // The record a file's text gives (no file access); defaults for text that is not TOML.
  static AppSettings parseText(const QString& text);
  // Rewrites the whole file; failures propagate.
  QCoro::Task<> save() const;
  void saveSync() const;
  // The exact text `save` writes.
  QString fileText() const;
  QString workflowLines() const;

  bool operator==(const AppSettings&) const = default;
};

struct AppSettings::Loaded {
  AppSettings settings;
  bool unreadable = false;  // the file is not UTF-8 text: defaults, file untouched
  // The file could not be read at all (not a regular file, too large): the sentence that
  // says so, where it was kept and that the defaults apply.
  std::optional<QString> problem;
};

// A TOML basic string (with the quotes) whose escapes read back to `value`.
QString tomlQuoted(const QString& value);

}  // namespace quorvel
