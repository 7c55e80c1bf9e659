/*
 * Shows the selected place on a 3-D map page inside a web view, or a panel that says why it
 * cannot. Changes of the app state and of the hidden flag meet in applyConfig(), which reloads the
 * page, drops the web view or updates what is in sight. The web view is made by init() when the
 * map is in sight and a key is set, and release() lets it go after a while out of sight. The page
 * answers over the "qvl" channel with ready or error, and a timer covers silence. These outcomes
 * end in loading_, failed_ and why_, from which redraw() picks the child widgets to show.
 */
#include "app/widgets/map3d_view.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <charconv>
#include <cmath>

#include "app/platform/clock.h"
#include "app/platform/services.h"
#include "app/platform/url_opener.h"
#include "app/platform/web_view.h"
#include "app/providers/app_state.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"
#include "app/widgets/theme.h"

namespace quorvel {

// Must stay above the two texts that insert it: constants in one source file are initialised in
// the order of their definitions.
const QString Map3DView::kKeyHelpUrl =
    QStringLiteral("https://developers.google.com/maps/documentation/javascript/get-api-key");
const QString Map3DView::kNotInstalledText = QStringLiteral(
    "The 3-D view needs the quorvel-wallpaper-3d package that comes with this one: install it and start the app "
    "again.");
const QString Map3DView::kNeedsKeyText =
    QStringLiteral(
        "The 3-D view draws Google's photorealistic map, which needs a Google Maps API key: a code of your own "
        "from Google that lets this app load the map for you. <a href=\"%1\">Get a key</a>, then add it in "
        "Settings.")
        .arg(kKeyHelpUrl);

const QString Map3DView::kNeedsKeyShortText =
    QStringLiteral("The 3-D view needs a Google Maps API key. <a href=\"%1\">Get a key</a>, then add it in Settings.")
        .arg(kKeyHelpUrl);

namespace {

// The same colour as #0a0f1e in html(), so in the dark scheme the panel and the page behind the
// map match.
const QColor kBackground(0x0a, 0x0f, 0x1e);

// The panel's surround follows the scheme: night blue in the dark one, the window's own
// light surface in the light one (the home screen is built anew when the scheme changes).
bool darkSurround() { return theme::scheme() == theme::Scheme::dark; }
QColor surround() { return darkSurround() ? kBackground : theme::current().surfaceContainerHigh; }
// "r, g, b" of the text and lines on the surround.
QString ink() {
  const QColor c = darkSurround() ? QColor(Qt::white) : theme::current().onSurface;
  return QStringLiteral("%1, %2, %3").arg(c.red()).arg(c.green()).arg(c.blue());
}
// A single arg() fills every %1 in the sheet, which works because ink() gives bare numbers that
// fit both rgb() and rgba().
QString buttonStyle() {
  return QStringLiteral(
             "QPushButton { color: rgb(%1); background: transparent; border: 1px solid rgba(%1, 160);"
             " border-radius: 16px; padding: 6px 18px; }"
             "QPushButton:hover { background: rgba(%1, 30); }"
             "QPushButton:focus { border: 2px solid #4CDADA; }")
      .arg(ink());
}

// A 24 x 24 ring that turns while it is shown (and only then).
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(24, 24);
    // Clicks go through the ring to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_.setStartValue(0.0);
    animation_.setEndValue(360.0);
    animation_.setDuration(1000);
    animation_.setLoopCount(-1);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this]() { update(); });
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    animation_.start();
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    animation_.stop();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(QColor(255, 255, 255, 50), 3.0));
    p.drawEllipse(r);
    QPen arc(palette().color(QPalette::Highlight).lighter(160), 3.0);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // drawArc() counts in sixteenths of a degree, anticlockwise when positive. The minus makes the
    // ring turn clockwise: a quarter turn, 90, gives a start of -1440. The arc itself spans 100
    // degrees.
    const int start = -int(animation_.currentValue().toDouble() * 16);
    p.drawArc(r, start, 100 * 16);
  }

 private:
  QVariantAnimation animation_;
};

}  // namespace

// ---- The page -------------------------------------------------------------------------------------

QString Map3DView::coordinateText(double value) {
  char buffer[64];
  // Plain decimals (never an exponent) in the fewest digits that read back exactly.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // Fixed notation writes out every digit, so a number such as 1e100 does not fit the 64
  // characters; it then falls back to the shortest form, which may have an exponent.
  if (result.ec != std::errc()) result = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
  // A whole number keeps a decimal point: 47 becomes "47.0", while 8.55 stays as it is. Infinity
  // and NaN are left alone.
  if (std::isfinite(value) && !text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return text;
}

QString Map3DView::loaderUrl(const QString& apiKey) {
  QString base = build_config::mapsLoaderBaseUrl();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  // The key as a URI component: everything but letters, digits and -_.!~*'() is escaped.
  const QString key = QString::fromLatin1(QUrl::toPercentEncoding(apiKey, QByteArrayLiteral("!*'()")));
  // The callback named here must be the function that html() defines: the maps library calls it
  // once it has loaded.
  return base + QStringLiteral("/maps/api/js?loading=async&key=") + key +
         QStringLiteral("&libraries=maps3d&callback=__qvlStart");
}

QString Map3DView::html(const Map3DConfig& config) {
  const QString center = coordinateText(config.lat) + QLatin1Char(',') + coordinateText(config.lng);
  // The script posts "ready" when the maps library calls __qvlStart, and "error" when the loader
  // cannot be fetched; `qvl` is the channel init() adds. The heading grows by 0.1 degree every 40
  // ms, 2.5 degrees a second or a full turn in 144 seconds, and rests while the pointer is held
  // down. All three values go into one arg() call, which fills them in a single pass: with
  // separate calls, an escape such as %20 in the loader's address could be taken for a
  // placeholder.
  return QStringLiteral(R"HTML(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<style>
html, body { margin: 0; width: 100%; height: 100%; background: #0a0f1e; }
gmp-map-3d { position: absolute; inset: 0; background: #0a0f1e; }
</style>
</head>
<body>
<gmp-map-3d id="map" center="%1" range="%2" tilt="45" heading="45" mode="hybrid" gesture-handling="auto" default-ui-hidden></gmp-map-3d>
<script>
function __qvlFail() {
  try { qvl.postMessage('error'); } catch (e) {}
}
function __qvlStart() {
  var map = document.getElementById('map');
  var heading = 45;
  var held = false;
  map.addEventListener('pointerdown', function () { held = true; });
  window.addEventListener('pointerup', function () { held = false; });
  setInterval(function () {
    if (held) return;
    heading = (heading + 0.1) % 360;
    if (typeof map.heading === 'number') map.heading = heading;
    else map.setAttribute('heading', heading.toFixed(1));
  }, 40);
  try { qvl.postMessage('ready'); } catch (e) {}
}
</script>
<script async src="%3" onerror="__qvlFail()"></script>
</body>
</html>
)HTML")
      .arg(center.toHtmlEscaped(), QString::number(config.range), loaderUrl(config.apiKey).toHtmlEscaped());
}

// ---- The view ---------------------------------------------------------------------------------------

Map3DView::Map3DView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, surround());
  setPalette(p);

  auto* label = new QLabel(QStringLiteral("Maps unavailable"), this);
  label->setObjectName(QStringLiteral("mapsUnavailable"));
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSize(12);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("QLabel { color: rgba(%1, 160); background: transparent; }").arg(ink()));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setWordWrap(true);
  // The bottom margin of 48 lifts the centred text by 24, which makes room for Retry just below
  // the middle.
  label->setContentsMargins(16, 0, 16, 48);
  label->hide();
  unavailable_ = label;
  // A failure that may pass (the network, a slow loader) can be tried again.
  retry_ = new QPushButton(QStringLiteral("Retry"), this);
  retry_->setObjectName(QStringLiteral("mapsRetry"));
  retry_->setCursor(Qt::PointingHandCursor);
  retry_->setStyleSheet(buttonStyle());
  // With a web view there, only the page is loaded again; if making the view failed, there is no
  // controller and the whole start is repeated.
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (controller_)
      load();
    else
      init();
  });
  retry_->hide();
  spinner_ = new Spinner(this);
  spinner_->setObjectName(QStringLiteral("mapsSpinner"));
  spinner_->hide();

  noKey_ = new QWidget(this);
  noKey_->setObjectName(QStringLiteral("mapsNeedKey"));
  {
    auto* col = new QVBoxLayout(noKey_);
    col->setContentsMargins(12, 8, 12, 8);
    col->setSpacing(10);
    col->addStretch(1);
    // Without the engine's package a key alone would not help: the package comes first.
    const auto factory = platformServices().webView;
    // With no web view service at all the key text is shown; that lack comes up only when init()
    // tries to make a view.
    const bool engineThere = !factory || factory->installed();
    auto* text = new QLabel(engineThere ? kNeedsKeyText : kNotInstalledText, noKey_);
    text->setObjectName(QStringLiteral("mapsNeedKeyText"));
    // Remembered only for the key text, so placeChildren() never swaps the package note for a
    // sentence about keys.
    if (engineThere) noKeyText_ = text;
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextFormat(engineThere ? Qt::RichText : Qt::PlainText);
    text->setStyleSheet(QStringLiteral("QLabel { color: rgba(%1, 215); background: transparent; }").arg(ink()));
    connect(text, &QLabel::linkActivated, this, [](const QString& link) {
      if (auto opener = platformServices().urlOpener) opener->openUrl(QUrl(link));
    });
    col->addWidget(text);
    if (engineThere) {
      auto* open = new QPushButton(QStringLiteral("Open Settings"), noKey_);
      open->setObjectName(QStringLiteral("mapsOpenSettings"));
      open->setCursor(Qt::PointingHandCursor);
      open->setStyleSheet(buttonStyle());
      connect(open, &QPushButton::clicked, this, &Map3DView::settingsRequested);
      col->addWidget(open, 0, Qt::AlignHCenter);
      noKeyButton_ = open;
    }
    col->addStretch(1);
  }
  noKey_->hide();
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QStringLiteral("3-D map"));
  setAccessibleDescription(QStringLiteral("A photorealistic 3-D view of the selected place, turning slowly."));

  listenerId_ = state_.addListener([this] { stateChanged(); });
  // Set directly, not through applyConfig(): the web view is not made here but waits for the first
  // showEvent().
  config_ = configFromState();
  redraw();
}

// What the page shows for the state now; `hidden` is the home screen's to set.
Map3DConfig Map3DView::configFromState() const {
  Map3DConfig c;
  // With no place selected, the position and range keep the defaults of Map3DConfig.
  if (const auto selected = state_.selected()) {
    c.lat = selected->lat;
    c.lng = selected->lng;
    c.range = selected->range;
  }
  c.apiKey = state_.mapsApiKey();
  c.hidden = config_.hidden;
  return c;
}

Map3DView::~Map3DView() {
  // The listener goes first, so no change of state can start a load during the teardown. The
  // timers and the controller follow while the child widgets still exist.
  state_.removeListener(listenerId_);
  loadTimer_.reset();
  releaseTimer_.reset();
  controller_.reset();
}

void Map3DView::stateChanged() { applyConfig(configFromState()); }

void Map3DView::setMapHidden(bool hidden) {
  Map3DConfig next = config_;
  next.hidden = hidden;
  applyConfig(std::move(next));
}

void Map3DView::applyConfig(Map3DConfig next) {
  // All three comparisons need the old config_, so they come before it is overwritten.
  const bool reload = !next.samePage(config_);
  const bool hiddenChanged = next.hidden != config_.hidden;
  const bool keyComesOrGoes = next.apiKey.isEmpty() != config_.apiKey.isEmpty();
  config_ = std::move(next);
  // Takes the place of a plain reload. release() drops any web view and its pending answers, then
  // visibilityChanged() starts a new one if the map is in sight and now has a key.
  if (keyComesOrGoes) {
    // With a key the view starts afresh; without one it needs no web view at all.
    release();
    redraw();
    visibilityChanged();
  } else if (reload) {
    // Does nothing while there is no web view; init() later builds the page from the config_ of
    // that moment, so the change is not lost.
    load();
  }
  if (hiddenChanged) {
    redraw();
    visibilityChanged();
  }
}

void Map3DView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shown_ = true;
  visibilityChanged();
}

void Map3DView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  shown_ = false;
  visibilityChanged();
}

// The web view exists from the first time the map is in sight until it has been out of sight
// (window hidden or minimised, view hidden by its owner) for kReleaseAfter.
void Map3DView::visibilityChanged() {
  const bool inSight = shown_ && !config_.hidden;
  if (inSight) {
    // Back in sight before the time is up: the web view is kept, with its page still loaded.
    releaseTimer_.reset();
    if (!controller_ && !needsKey()) init();
    return;
  }
  // A timer already running is not restarted, so the wait counts from the moment the map went out
  // of sight, even if this is called again meanwhile.
  if (controller_ && !releaseTimer_)
    releaseTimer_ = Clock::instance().singleShot(kReleaseAfter, [this]() { release(); });
}

void Map3DView::init() {
  if (config_.apiKey.isEmpty()) {
    // The maps library answers a page without a key with nothing but an error, and the web
    // engine is the heaviest part of the program: it is not loaded for that.
    loading_ = false;
    failed_ = true;
    redraw();
    return;
  }
  loading_ = true;
  failed_ = false;
  // Whatever goes wrong while the view is made, an exception from the service or one thrown here,
  // ends in the same failure panel.
  try {
    auto factory = platformServices().webView;
    if (!factory) throw WebViewError("no web view service");
    auto controller = factory->create(this);
    if (!controller || !controller->widget()) throw WebViewError("no web view");
    controller->setJavaScriptEnabled(true);
    controller->addJavaScriptChannel(QStringLiteral("qvl"), [this](const QString& text) { onMessage(text); });
    // Stored only once scripts and the channel are set up, so a throw before this leaves
    // controller_ empty and Retry goes through init() again.
    controller_ = std::move(controller);
    QWidget* view = controller_->widget();
    view->setGeometry(rect());
    // Puts the page under the panels, the ring and the Retry button.
    view->lower();
  } catch (...) {
    controller_.reset();
    const auto factory = platformServices().webView;
    if (factory && !factory->installed()) why_ = Why::notInstalled;
    setFailed();
    redraw();
    return;
  }
  // The timer starts before the page: an answer that came during the load call would then find the
  // timer and clear it.
  startLoadTimer();
  loadInto();
  redraw();
}

void Map3DView::load() {
  if (!controller_) return;
  loading_ = true;
  failed_ = false;
  startLoadTimer();
  loadInto();
  redraw();
}

void Map3DView::loadInto() {
  // Each load gets its own number, and release() raises it too. If load 4 is followed by load 5, a
  // late failure of 4 no longer matches and cannot mark the new page as failed.
  const quint64 generation = ++generation_;
  // The load may outlast the widget; the pointer turns null when the widget is destroyed, and the
  // handler then does nothing.
  QPointer<Map3DView> self(this);
  startDetached(controller_->loadHtmlString(html(config_)), [self, generation](const std::exception_ptr&) {
    if (self && self->generation_ == generation) self->setFailed();
  });
}

void Map3DView::startLoadTimer() {
  // Replaces the timer of an earlier load, so each load has the full kLoadTimeout for its answer.
  loadTimer_ = Clock::instance().singleShot(kLoadTimeout, [this]() {
    if (loading_ && !failed_) setFailed();
  });
}

void Map3DView::setLoaded() {
  loadTimer_.reset();
  // A "ready" that comes after the timeout still counts: it clears the failure and shows the map.
  // A repeated one changes nothing.
  if (loading_ || failed_) {
    loading_ = false;
    failed_ = false;
    redraw();
  }
}

void Map3DView::sayWhy() {
  // A lacking package stays the reason once found. The other two are decided anew at each failure,
  // so a Retry after the network has gone says offline.
  if (why_ != Why::notInstalled) why_ = AppState::isOffline() ? Why::offline : Why::unknown;
  QString text;
  switch (why_) {
    case Why::notInstalled:
      text = kNotInstalledText;
      break;
    case Why::offline:
      text = QStringLiteral("Maps unavailable: you are offline");
      break;
    case Why::unknown:
      text = QStringLiteral("Maps unavailable");
      break;
  }
  auto* label = static_cast<QLabel*>(unavailable_);
  label->setText(text);
  // The short "Maps unavailable" reads as a heading; the package note is the panel's text.
  QFont font = this->font();
  if (why_ != Why::notInstalled) font.setPointSize(12);
  label->setFont(font);
}

void Map3DView::setFailed() {
  loadTimer_.reset();
  // Runs even when the view has already failed, so the text gives the latest reason; the flags and
  // the redraw are needed only the first time.
  sayWhy();
  if (!failed_) {
    loading_ = false;
    failed_ = true;
    redraw();
  }
}

void Map3DView::onMessage(const QString& text) {
  if (text.contains(QLatin1String("ready")))
    setLoaded();
  else if (text.contains(QLatin1String("error")))
    setFailed();
}

// Lets the web view and its renderer go; the next time the map is in sight it starts afresh.
void Map3DView::release() {
  releaseTimer_.reset();
  loadTimer_.reset();
  // Outdates the load under way, so its failure cannot mark a view that has been let go.
  ++generation_;
  controller_.reset();
  // Back to the state of a load under way, so the ring shows, not an old failure, when the map is
  // next in sight.
  loading_ = true;
  failed_ = false;
  redraw();
}

// The one place that decides which child is seen. Hidden hides all of them; without a key only the
// key panel shows; with a key, a failure shows its text and perhaps Retry, and otherwise the ring
// turns while loading. Call it after any change to these flags.
void Map3DView::redraw() {
  const bool visible = !config_.hidden;
  const bool keyless = needsKey();
  if (controller_ && controller_->widget()) controller_->widget()->setVisible(visible && !keyless);
  unavailable_->setVisible(visible && !keyless && failed_);
  retry_->setVisible(visible && !keyless && failed_ && why_ != Why::notInstalled);
  spinner_->setVisible(visible && !keyless && loading_ && !failed_);
  noKey_->setVisible(visible && keyless);
  // The web view can be made long after these widgets, so they are lifted above it each time.
  unavailable_->raise();
  retry_->raise();
  spinner_->raise();
  noKey_->raise();
  setAutoFillBackground(visible);
  update();
}

void Map3DView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void Map3DView::placeChildren() {
  // While focused, the page stands 2 in from the edges so the focus ring shows around it.
  const QRect inner = hasFocus() ? rect().adjusted(2, 2, -2, -2) : rect();
  if (controller_ && controller_->widget()) controller_->widget()->setGeometry(inner);
  unavailable_->setGeometry(rect());
  retry_->adjustSize();
  retry_->move((width() - retry_->width()) / 2, height() / 2 + 8);
  noKey_->setGeometry(rect());
  if (noKeyText_) {
    // The whole explanation where it fits with the button under it, else its short form: a
    // cut sentence would hide the way on.
    const int room = height() - 16 - 10 - (noKeyButton_ ? noKeyButton_->sizeHint().height() : 0);
    // The tags are taken out first: measured as plain text, the link's markup would count as words
    // and make the text seem longer than it is drawn.
    static const QString plain = QString(kNeedsKeyText).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    // Measures the wrapped height at the width inside the panel's side margins, 12 + 12. The room
    // is the height less 16 for margins, 10 for spacing and the button: at a height of 200 with a
    // button of 32 that is 142, so a text needing 160 gives way to the short one.
    const int needed = noKeyText_->fontMetrics()
                           .boundingRect(QRect(0, 0, std::max(1, width() - 24), 100000), Qt::TextWordWrap, plain)
                           .height();
    const QString wanted = needed <= room ? kNeedsKeyText : kNeedsKeyShortText;
    if (noKeyText_->text() != wanted) noKeyText_->setText(wanted);
  }
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void Map3DView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!hasFocus()) return;
  QPainter p(this);
  p.setPen(QPen(palette().color(QPalette::Highlight), 2));
  p.setBrush(Qt::NoBrush);
  // A pen of width 2 drawn 1 in from the edge covers just the strip of 2 that placeChildren()
  // leaves free around the page.
  p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void Map3DView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Gaining or losing focus changes the page's size, so the children are placed again before the
  // repaint.
  placeChildren();
  update();
}

void Map3DView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  placeChildren();
  update();
}

}  // namespace quorvel
