#pragma once
// The turning photorealistic 3-D map of the selected place: a generated page around the
// maps library's 3-D element, in the embedded web view. The page reports "ready" or "error"
// over the channel "qvl"; a page that says nothing within 20 s counts as failed.
//
// The web engine is heavy, so the view creates its web view only when it is first shown and
// lets it go (renderer process and all) once it has been out of sight for a while; showing it
// again loads the page anew. Without a maps key it makes no web view at all.
#include <QWidget>
#include <chrono>
#include <memory>

class QLabel;
class QPushButton;

namespace quorvel {

class AppState;
class Timer;
class WebViewController;

struct Map3DConfig {
  double lat = 39.0;
  double lng = -98.0;
  qint64 range = 2500;
  QString apiKey;
  bool hidden = false;  // the view then shows nothing

  // Same place and key: no reload needed.
  bool samePage(const Map3DConfig& other) const {
    return lat == other.lat && lng == other.lng && range == other.range && apiKey == other.apiKey;
  }
};

class Map3DView : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kLoadTimeout{20};
  // How long the view may be out of sight before its web view is let go.
  static constexpr std::chrono::seconds kReleaseAfter{30};

  // Where Google says how to get a maps key.
  static const QString kKeyHelpUrl;
  // The panel's note without the engine's package, and without a key.
  static const QString kNotInstalledText;
  static const QString kNeedsKeyText;
  // The same where the panel is too short for the whole explanation.
  static const QString kNeedsKeyShortText;

  explicit Map3DView(AppState& state, QWidget* parent = nullptr);
  ~Map3DView() override;

  // `hidden` as the home screen hands it (compact layout with the locations popover open).
  void setMapHidden(bool hidden);
  const Map3DConfig& config() const { return config_; }
  bool isLoading() const { return loading_; }
  bool isFailed() const { return failed_; }
  bool hasWebView() const { return controller_ != nullptr; }
  // No maps key is set: the panel asks for one instead of loading a page that cannot work.
  bool needsKey() const { return config_.apiKey.trimmed().isEmpty(); }

 Q_SIGNALS:
  // The panel's "Open Settings" button was clicked.
  void settingsRequested();

 public:
  // The page for a configuration.
  static QString html(const Map3DConfig& config);
  // The shortest decimal text that reads back as the same number; whole numbers get ".0".
  static QString coordinateText(double value);
  // The loader's address: the loader host, "/maps/api/js" and the query in its fixed order.
  static QString loaderUrl(const QString& apiKey);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void stateChanged();
  Map3DConfig configFromState() const;
  void applyConfig(Map3DConfig next);
  void visibilityChanged();
  void init();
  void load();
  void loadInto();
  void startLoadTimer();
  void setLoaded();
  void setFailed();
  void release();
  void onMessage(const QString& text);
  void redraw();
  void placeChildren();

  AppState& state_;
  int listenerId_ = 0;
  Map3DConfig config_;
  std::unique_ptr<WebViewController> controller_;
  bool loading_ = true;
  bool failed_ = false;
  std::unique_ptr<Timer> loadTimer_;
  std::unique_ptr<Timer> releaseTimer_;
  bool shown_ = false;
  // Bumped whenever a page load starts or the web view goes, so a late outcome of an older
  // load cannot touch the newer state.
  quint64 generation_ = 0;
  QWidget* unavailable_ = nullptr;
  QPushButton* retry_ = nullptr;
  // Why the map failed, when it can be said: no network, or the engine not installed.
  enum class Why { unknown, offline, notInstalled };
  Why why_ = Why::unknown;
  void sayWhy();
  QWidget* spinner_ = nullptr;
  QWidget* noKey_ = nullptr;
  QLabel* noKeyText_ = nullptr;
  QWidget* noKeyButton_ = nullptr;
};

}  // namespace quorvel
