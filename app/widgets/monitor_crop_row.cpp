#include "app/widgets/monitor_crop_row.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/platform/clock.h"
#include "app/providers/app_state.h"
#include "app/utils/async.h"
#include "app/widgets/crop_preview.h"
#include "app/widgets/day_strip_bar.h"
#include "app/widgets/progress_ring.h"
#include "app/widgets/save_day_dialog.h"

namespace quorvel {

namespace {

// The top of the picture area that the compact layout's "Locations" tab may cover.
constexpr int kOverlayClearance = 60;

}  // namespace

MonitorCropRow::MonitorCropRow(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setMinimumSize(80, 60);

  preview_ = new CropPreview(this);
  preview_->hide();
  strip_ = new DayStripBar(this);
  strip_->hide();
  const auto stripButton = [this](const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid rgba(255, 255, 255, "
                       "140); border-radius: 10px; padding: 1px 10px; }"
                       "QPushButton:hover { background: rgba(255, 255, 255, 30); }"
                       "QPushButton:focus { border: 2px solid %1; }")
            .arg(CropPreview::spinnerColor().name()));
    b->hide();
    return b;
  };
  keepButton_ = stripButton(QStringLiteral("Keep on the desktop"), "keepOnDesktopButton");
  keepButton_->setToolTip(QStringLiteral("Put this picture on the desktop and hold the refresh"));
  connect(keepButton_, &QPushButton::clicked, this, [this] {
    if (const auto frame = strip_->chosenFrame()) startDetached(state_.keepOnDesktop(*frame));
  });
  liveButton_ = stripButton(QStringLiteral("Back to live"), "backToLiveButton");
  liveButton_->setToolTip(QStringLiteral("Let the refresh go on with the live picture"));
  connect(liveButton_, &QPushButton::clicked, this, [this] {
    state_.backToLive();
    // The preview follows the desktop back to the live picture.
    strip_->showLive();
  });
  saveButton_ = stripButton(QStringLiteral("Save today as…"), "saveDayButton");
  saveButton_->setToolTip(QStringLiteral("Save today's pictures as a time-lapse"));
  connect(saveButton_, &QPushButton::clicked, this, [this] {
    const auto place = state_.selected();
    if (!place) return;
    strip_->pause();
    auto* dialog = new SaveDayDialog(state_, place->uri, place->label(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  });
  autoFrameButton_ = stripButton(QStringLiteral("Auto-frame"), "autoFrameButton");
  autoFrameButton_->setToolTip(QStringLiteral("Centre the crop on what is interesting in the picture"));
  // Over the picture: the veil keeps it readable on a bright sky.
  autoFrameButton_->setStyleSheet(autoFrameButton_->styleSheet().replace(
      QStringLiteral("background: transparent"), QStringLiteral("background: rgba(0, 0, 0, 120)")));
  connect(autoFrameButton_, &QPushButton::clicked, this, [this] {
    if (framing_) return;
    framing_ = true;
    autoFrameButton_->setEnabled(false);
    QPointer<MonitorCropRow> self(this);
    auto framing = state_.autoFrame(state_.monitorIndex());
    startDetached([](QPointer<MonitorCropRow> self, QCoro::Task<bool> framing) -> QCoro::Task<> {
      try {
        co_await std::move(framing);
      } catch (...) {
        // The centre stays where it was.
      }
      if (!self) co_return;
      self->framing_ = false;
      self->autoFrameButton_->setEnabled(true);
    }(self, std::move(framing)));
  });
  connect(strip_, &DayStripBar::frameChosen, this, [this](const QString& file) {
    pastFile_ = file;
    // A strip that lost its chosen picture while this row gave it new frames: the sync under
    // way shows live already.
    if (!syncingStrip_) sync();
  });
  spinner_ = new ProgressRing(36, 3.0, this);
  spinner_->setColor(CropPreview::spinnerColor());
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("cropRowStatus"));
  status_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont f = status_->font();
  f.setPointSizeF(11);
  f.setWeight(QFont::Light);
  status_->setFont(f);
  // A dark veil keeps the light text readable over a bright picture.
  status_->setStyleSheet(
      QStringLiteral("QLabel { color: rgba(255, 255, 255, 225); background: rgba(0, 0, 0, 120); border-radius: 4px;"
                     " padding: 0px 6px; }"));
  // A picture that could not be had says so and offers to try again, instead of a spinner
  // that never stops.
  errorCard_ = new QWidget(this);
  errorCard_->setObjectName(QStringLiteral("previewError"));
  {
    auto* col = new QVBoxLayout(errorCard_);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(10);
    errorText_ = new QLabel(errorCard_);
    errorText_->setObjectName(QStringLiteral("previewErrorText"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 230); background: transparent; }"));
    auto* retry = new QPushButton(QStringLiteral("Retry"), errorCard_);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setAccessibleName(QStringLiteral("Retry"));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid rgba(255, 255, 255, "
                       "160); border-radius: 16px; padding: 6px 22px; }"
                       "QPushButton:hover { background: rgba(255, 255, 255, 30); }"
                       "QPushButton:focus { border: 2px solid %1; }")
            .arg(CropPreview::spinnerColor().name()));
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(state_.refreshPreview()); });
    col->addWidget(errorText_);
    col->addWidget(retry, 0, Qt::AlignHCenter);
  }
  errorCard_->hide();
  // The hint appears once the picture is known: keep the status clear of it.
  connect(preview_, &CropPreview::pictureDecoded, this, [this] { placeChildren(); });
  connect(preview_, &CropPreview::sizeLoaded, this, [this] { placeChildren(); });
  placeChildren();

  listenerId_ = state_.addListener([this] {
    // Nothing is laid out or painted for a hidden window; catch up when it shows.
    if (!isVisible()) {
      dirty_ = true;
      return;
    }
    sync();
  });
  sync();
}

MonitorCropRow::~MonitorCropRow() { state_.removeListener(listenerId_); }

bool MonitorCropRow::showsSpinner() const { return !havePicture_ && !showsError(); }

bool MonitorCropRow::showsError() const { return !havePicture_ && !errorShown_.isEmpty(); }

QRect MonitorCropRow::previewRect(const QSize& area, double aspect) {
  if (!(aspect > 0) || !std::isfinite(aspect)) return {};
  const double h = std::min(area.height() - 16.0, (area.width() - 16.0) / aspect);
  if (h <= 0) return {};
  const double w = aspect * h;
  const int wi = static_cast<int>(std::lround(w));
  const int hi = static_cast<int>(std::lround(h));
  return QRect((area.width() - wi) / 2, (area.height() - hi) / 2, wi, hi);
}

void MonitorCropRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (dirty_) sync();
}

void MonitorCropRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void MonitorCropRow::setLookAtChosen(bool on) {
  if (on == lookingAtChosen()) return;
  look_.reset();
  if (on && state_.showsOtherThanChosen()) {
    look_ = std::pair(state_.shownPlaceIndex(), state_.selectedIndex());
    // The desktop took another place's picture from the start: the chosen one's is fetched.
    if (!state_.currentFile() || !QFileInfo::exists(*state_.currentFile())) startDetached(state_.refreshPreview());
  }
  pastFile_.clear();
  sync();
}

bool MonitorCropRow::lookingAtChosen() const {
  return look_ && state_.showsOtherThanChosen() &&
         *look_ == std::pair(state_.shownPlaceIndex(), state_.selectedIndex());
}

int MonitorCropRow::previewedIndex() const {
  return lookingAtChosen() || !state_.showsOtherThanChosen() ? (state_.selected() ? state_.selectedIndex() : -1)
                                                             : state_.shownPlaceIndex();
}

void MonitorCropRow::sync() {
  dirty_ = false;
  // What the desktop shows, unless the user looks at the chosen place's own picture.
  const bool desktops = state_.showsOtherThanChosen() && !lookingAtChosen();
  const std::optional<QString> file = desktops ? state_.shownPicture() : state_.currentFile();
  const int place = previewedIndex();
  const bool have = file && place >= 0 && !state_.monitors().isEmpty() && QFileInfo::exists(*file);
  if (have) {
    const int index = state_.monitorIndex();
    const QSizeF monitor = state_.monitors().value(index, state_.monitors().first());
    const double aspect = monitor.height() > 0 ? monitor.width() / monitor.height() : 16.0 / 9.0;
    const bool stripChanged = syncStrip();
    AppState* s = &state_;
    CropPreviewConfig config;
    config.file = pastFile_.isEmpty() ? *file : pastFile_;
    config.monitorSize = monitor;
    config.monitorIndex = index;
    config.label = index + 1;
    // The frame edits the crop of the place it shows.
    const QString uri = state_.webcams()[place].uri;
    config.center = state_.cropCenterFor(uri, index);
    config.onCenterChanged = [s, uri](int monitor, QPointF centre) { s->updateCropCenter(uri, monitor, centre); };
    // A look at the chosen place keeps its crop for its return; the desktop is left alone.
    config.onCenterCommitted = [s, look = lookingAtChosen()] { look ? s->saveState() : s->commitCropCenter(); };
    config.onTap = [s, index] { s->setMonitorIndex(index); };
    const bool relayout = stripChanged || !havePicture_ || aspect != aspect_;
    havePicture_ = true;
    aspect_ = aspect;
    if (relayout) placeChildren();
    preview_->setConfig(std::move(config));
  } else if (havePicture_) {
    havePicture_ = false;
    placeChildren();
  }
  // The failure of the selection's download, when there is no picture to show instead.
  const auto selected = state_.selected();
  const QString error = !have && selected && state_.previewError() ? *state_.previewError() : QString();
  // The cause can change under the same failure (the network found to be down meanwhile).
  const QString cause = state_.previewErrorCause().value_or(QString());
  if (error != errorShown_ || cause != causeShown_) {
    errorShown_ = error;
    causeShown_ = cause;
    if (!error.isEmpty()) {
      // The cause when the download said it; the general guess otherwise.
      errorText_->setText(QStringLiteral("Couldn't load the picture from %1.\n%2")
                              .arg(selected->label(), state_.previewErrorCause().value_or(QStringLiteral(
                                                          "The webcam may be offline or out of reach."))));
      errorCard_->setToolTip(error);
      errorText_->setToolTip(error);
    }
    placeChildren();
  }
  if (statusText_ != state_.status()) {
    statusText_ = state_.status();
    placeChildren();
  }
}

bool MonitorCropRow::syncStrip() {
  std::vector<DayFrame> frames;
  std::vector<QString> files;
  std::optional<std::pair<double, double>> sunPlace;
  if (const int shown = previewedIndex(); shown >= 0) {
    const Webcam* place = &state_.webcams()[shown];
    sunPlace = std::make_pair(place->lat, place->lng);
    try {
      DayStripStore& store = state_.dayStrip(place->uri);
      frames = store.frames();
      for (const DayFrame& f : frames) files.push_back(store.pathOf(f));
    } catch (...) {
      // A strip that cannot be read is no strip: the preview stays live.
    }
  }
  const bool wasShown = strip_->isVisibleTo(this);
  const bool buttonsWere = keepButton_->isVisibleTo(this) || liveButton_->isVisibleTo(this);
  syncingStrip_ = true;
  strip_->setSunPlace(sunPlace);
  strip_->setFrames(std::move(frames), std::move(files), Clock::instance().now());
  syncingStrip_ = false;
  const bool buttons = stripShown() && (strip_->chosen() || keptHere());
  return wasShown != stripShown() || buttonsWere != buttons || keepButton_->isVisibleTo(this) != bool(strip_->chosen());
}

bool MonitorCropRow::stripShown() const { return havePicture_ && strip_->frameCount() >= 2; }

bool MonitorCropRow::keptHere() const {
  const auto place = state_.selected();
  return state_.kept() && place && state_.kept()->uri == place->uri;
}

void MonitorCropRow::placeChildren() {
  const bool error = showsError();
  preview_->setVisible(havePicture_);
  if (!havePicture_) {
    keepButton_->hide();
    liveButton_->hide();
    saveButton_->hide();
    autoFrameButton_->hide();
  }
  strip_->setVisible(stripShown());
  spinner_->setVisible(!havePicture_ && !error);
  errorCard_->setVisible(error);
  if (havePicture_) {
    // The strip takes its height from the bottom of the space.
    const int stripHeight = stripShown() ? strip_->sizeHint().height() : 0;
    const QRect place = previewRect(size() - QSize(0, stripHeight), aspect_);
    if (preview_->geometry() != place) preview_->setGeometry(place);
    // Framing a past picture would frame the live one out of sight: only on the live picture.
    const bool frame = !preview_->hint().isEmpty() && pastFile_.isEmpty();
    autoFrameButton_->setVisible(frame);
    if (frame) {
      const QSize hint = autoFrameButton_->sizeHint();
      autoFrameButton_->setGeometry(place.right() - hint.width() - 5, place.top() + 6, hint.width(), hint.height());
      autoFrameButton_->raise();
    }
    // Keep and Back to live at the strip's right, the strip in what is left.
    const bool strip = stripHeight > 0;
    const bool keep = strip && strip_->chosen();
    const bool live = strip && keptHere();
    int right = place.right() + 1;
    for (auto [button, shown] :
         {std::pair{saveButton_, strip}, std::pair{liveButton_, live}, std::pair{keepButton_, keep}}) {
      button->setVisible(shown);
      if (!shown) continue;
      const QSize hint = button->sizeHint();
      const int h = std::min(hint.height(), stripHeight - 2);
      right -= hint.width() + 4;
      button->setGeometry(right, place.bottom() + 1 + (stripHeight - h) / 2, hint.width(), h);
    }
    if (strip) strip_->setGeometry(place.left(), place.bottom() + 1, right - place.left(), stripHeight);
  } else {
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    if (error) {
      const int w = std::min(width() - 16, 420);
      const int h = std::min(height() - 8, errorCard_->heightForWidth(w) > 0 ? errorCard_->heightForWidth(w)
                                                                             : errorCard_->sizeHint().height());
      // Centred, but below the compact layout's "Locations" tab when there is room for it.
      const int top = (height() - h) / 2 >= kOverlayClearance ? (height() - h) / 2
                                                              : std::max(0, std::min(kOverlayClearance, height() - h));
      errorCard_->setGeometry((width() - w) / 2, top, w, h);
    }
  }
  // Beside the spinner the status says what is going on, at the bottom-left of the row. Once
  // the picture is shown the status line below says it: said twice it would be noise. The
  // failure card says it already.
  const QRect inside = rect().adjusted(8, 0, -8, -4);
  const QFontMetrics fm(status_->font());
  const int chrome = 12;  // the veil's padding
  const int lineHeight = fm.height() + 2;
  const QRect band(inside.left(), inside.bottom() - lineHeight + 1, inside.width(), lineHeight);
  const int room = band.width();
  const QString shown = !havePicture_ && !error && room > chrome + 40 && band.top() >= inside.top()
                            ? fm.elidedText(statusText_, Qt::ElideRight, room - chrome)
                            : QString();
  if (status_->text() != shown) status_->setText(shown);
  status_->setVisible(!shown.isEmpty());
  const QSize sh = status_->sizeHint();
  status_->setGeometry(band.left(), band.bottom() - sh.height() + 1, sh.width(), sh.height());
  status_->raise();
}

}  // namespace quorvel
