/*
 * Turns the TOML settings text into a settings record and back, and keeps a usable file on disk. A
 * load reads with a size cap, moves an unreadable file aside, creates a missing one, decodes it,
 * appends a missing maps table and only then parses. Parsing starts from the defaults and
 * overrides just the values it finds usable, so a damaged entry costs no more than itself. Saving
 * takes no account of the file and builds its whole text from the record.
 */
#include "app/services/settings_service.h"

#include <toml++/toml.h>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "app/utils/build_config.h"
#include "imaging/file_io.h"

namespace quorvel {

namespace {
// The file holds an API key: only its owner may read it.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Has no maps table: the load that writes this text finds it missing and appends it in the same
// pass.
QString firstRunTemplate() {
  return QStringLiteral(
             "# Quorvel Wallpaper settings.\n"
             "\n"
             "[comfyui]\n"
             "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
             "server_url = ") +
         tomlQuoted(AppSettings::defaultServerUrl()) + QStringLiteral("\n");
}

void writeSettingsFile(const QString& path, const QString& text) {
  writeFileAtomically(path, text.toUtf8(), true, kOwnerOnly);
}
}  // namespace

QString tomlQuoted(const QString& value) {
  QString out = QStringLiteral("\"");
  for (const QChar c : value) {
    switch (c.unicode()) {
      case '"':
        out += QStringLiteral("\\\"");
        break;
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      case '\b':
        out += QStringLiteral("\\b");
        break;
      case '\f':
        out += QStringLiteral("\\f");
        break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  out += QLatin1Char('"');
  return out;
}

AppSettings::AppSettings()
    : comfyUiServerUrl(defaultServerUrl()),
      mapsApiKey(build_config::defaultMapsApiKey()),
      pollTimeout(kDefaultPollTimeout) {}

AppSettings::AppSettings(QString url, QString key, int timeout)
    : comfyUiServerUrl(std::move(url)), mapsApiKey(std::move(key)), pollTimeout(timeout) {}

// An empty string is a value and replaces the old one; only nullopt keeps it. The workflow is no
// constructor argument, so it has to be carried over by hand or the copy would fall back to the
// default one.
AppSettings AppSettings::copyWith(std::optional<QString> url, std::optional<QString> key) const {
  AppSettings next(url.value_or(comfyUiServerUrl), key.value_or(mapsApiKey), pollTimeout);
  next.workflow = workflow;
  return next;
}

AppSettings AppSettings::withWorkflow(WorkflowChoice choice) const {
  AppSettings next = *this;
  next.workflow = std::move(choice);
  return next;
}

// Written only when the user chose another workflow than the built-in one, so the file of
// everyone else keeps its shape.
QString AppSettings::workflowLines() const {
  if (workflow.kind == WorkflowChoice::Kind::builtIn) return QString();
  // Starts with a line break and ends without one, because fileText puts this straight after the
  // timeout number and adds the line end itself.
  QString lines = QStringLiteral(
                      "\n# Workflow: \"builtin\", \"core\" (core nodes with a checkpoint) or an API-format file.\n"
                      "workflow = ") +
                  tomlQuoted(workflow.settingText());
  if (workflow.kind == WorkflowChoice::Kind::core)
    lines += QStringLiteral("\ncheckpoint = ") + tomlQuoted(workflow.checkpoint);
  return lines;
}

// Comments and keys added by hand are not carried over. The workflow lines must come before the
// maps header, or TOML would count them as part of that table.
QString AppSettings::fileText() const {
  return QStringLiteral(
             "# Quorvel Wallpaper settings.\n\n[comfyui]\n"
             "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
             "server_url = ") +
         tomlQuoted(comfyUiServerUrl) + QStringLiteral("\npoll_timeout_minutes = ") + QString::number(pollTimeout) +
         workflowLines() + QStringLiteral("\n\n[maps]\n# Google Maps JS API key (3D map view).\napi_key = ") +
         tomlQuoted(mapsApiKey) + QStringLiteral("\n");
}

AppSettings::Loaded AppSettings::loadCheckedSync() {
  const QString path = AppPaths::settingsFile();
  AppFileRead file = readAppFile(path, kSettingsFileCap);
  std::optional<QString> problem;
  if (file.unreadable()) {
    // What cannot be read as a settings file (a pipe, a device, a folder, too large) goes
    // aside, so no later save replaces it, and a first run's file takes its place.
    const std::optional<QString> kept = keepAside(path);
    problem = QStringLiteral("Could not read the settings file (") + file.why + QStringLiteral("); ") +
              (kept ? QStringLiteral("it is kept as ") + *kept + QStringLiteral(" and default settings apply")
                    : QStringLiteral("default settings apply"));
    // Still in its place, the file would be overwritten by the template below, so the load stops
    // before any write.
    if (!kept) return Loaded{AppSettings(), false, problem};
    file = AppFileRead{};
  }
  if (file.outcome == AppFileRead::Outcome::missing) {
    writeSettingsFile(path, firstRunTemplate());
    file.bytes = firstRunTemplate().toUtf8();
  }
  const QByteArray& bytes = file.bytes;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  // Malformed bytes decode to replacement characters, which the append below would write back over
  // the originals. No problem text is lost here: it is set only when the template has taken the
  // file's place, and that decodes cleanly.
  if (decoder.hasError()) return Loaded{AppSettings(), true, std::nullopt};
  // The leading line break keeps the header off a last line without a line end. At the very end of
  // the text, the new table takes no keys away from the others.
  if (!text.contains(QStringLiteral("[maps]"))) {
    text += QStringLiteral("\n[maps]\n# Google Maps JS API key (3D map view).\napi_key = ") +
            tomlQuoted(build_config::defaultMapsApiKey()) + QStringLiteral("\n");
    writeSettingsFile(path, text);
  }
  return Loaded{parseText(text), false, problem};
}

AppSettings AppSettings::parseText(const QString& text) {
  AppSettings result;
  toml::table root;
  try {
    const std::string utf8 = text.toStdString();
    root = toml::parse(utf8);
  } catch (const toml::parse_error&) {
    return result;
  }
  // Values of another type than expected count as absent.
  if (const toml::table* comfy = root["comfyui"].as_table()) {
    if (auto url = (*comfy)["server_url"].value<std::string>()) {
      // A blank value counts as absent, so "  " leaves the default address.
      const QString t = QString::fromStdString(*url).trimmed();
      if (!t.isEmpty()) result.comfyUiServerUrl = t;
    }
    const auto workflow = (*comfy)["workflow"].value<std::string>();
    const auto checkpoint = (*comfy)["checkpoint"].value<std::string>();
    // A checkpoint without a workflow has no effect.
    if (workflow)
      result.workflow = WorkflowChoice::fromSetting(QString::fromStdString(*workflow),
                                                    QString::fromStdString(checkpoint.value_or(std::string())));
    if (const auto* node = (*comfy)["poll_timeout_minutes"].as_integer()) {
      const int64_t minutes = node->get();
      // Capped while still 64 bits wide, since a larger number might not fit an int: 5000000 gives
      // 1000000, while 0 or -5 leaves the default of 60.
      if (minutes > 0) result.pollTimeout = int(std::min<int64_t>(minutes, 1000000));
    }
  }
  if (const toml::table* maps = root["maps"].as_table()) {
    if (auto key = (*maps)["api_key"].value<std::string>()) {
      const QString t = QString::fromStdString(*key).trimmed();
      if (!t.isEmpty()) result.mapsApiKey = t;
    }
  }
  return result;
}

// Drops the unreadable flag and the problem text; a caller that has to report them needs
// loadCheckedSync.
AppSettings AppSettings::loadSync() { return loadCheckedSync().settings; }

void AppSettings::saveSync() const { writeSettingsFile(AppPaths::settingsFile(), fileText()); }

// QCoro tasks start at once and nothing is awaited in these three, so the file work is done on the
// calling thread before the call returns. A failure surfaces when the task is awaited.
QCoro::Task<AppSettings> AppSettings::load() { co_return loadSync(); }
QCoro::Task<AppSettings::Loaded> AppSettings::loadChecked() { co_return loadCheckedSync(); }
QCoro::Task<> AppSettings::save() const {
  saveSync();
  co_return;
}

}  // namespace quorvel
