/*
 * Collects a webcam's address, name and position, proves that the address yields a decodable
 * picture, and then stores the entry through AppState. checkPicture() downloads and decodes
 * without touching a widget; submit() runs it between reading the fields and saving. The event
 * loop goes on while submit() is suspended, so busy_ bars a second run and the alive_ flag tells
 * it whether the dialog still exists. Positions are typed or arrive through setPlace(), which the
 * search among listed places uses too. After a successful save, saved_ turns the add button into
 * one that closes the dialog.
 */
#include "app/widgets/add_webcam_dialog.h"

#include <QBuffer>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/models/place_health.h"
#include "app/providers/app_state.h"
#include "app/services/image_cache.h"
#include "app/services/own_catalogue.h"
#include "app/services/webcam_service.h"
#include "app/utils/async.h"
#include "app/widgets/theme.h"
#include "imaging/file_io.h"
#include "imaging/image_budget.h"
#include "imaging/image_budget_qt.h"
#include "imaging/image_codec.h"
#include "imaging/image_size.h"

namespace quorvel {

namespace {

// Works on its own copy; the check for empty text guards the access to the first character.
QString sentence(QString reason) {
  if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
  return reason;
}

QString sizeText(qint64 w, qint64 h) { return QString::number(w) + QChar(0x00D7) + QString::number(h); }

// Bytes that start like an HTML document, whatever the server called them.
bool startsLikeWebPage(const QByteArray& body) {
  // Only the first 512 bytes are looked at, without leading blanks and in lower case. An XML
  // declaration alone is not enough, since an SVG picture may start with one too: "<html" must
  // follow within those bytes.
  const QByteArray head = body.left(512).trimmed().toLower();
  return head.startsWith("<!doctype html") || head.startsWith("<html") || head.startsWith("<head") ||
         head.startsWith("<body") || (head.startsWith("<?xml") && head.contains("<html"));
}

// The dialog's own words where it can tell the user what to do instead; the shared words
// otherwise.
QString dialogError(const DownloadFailure& failure, const QString& host) {
  switch (failure.kind) {
    case DownloadFailure::Kind::notAWebAddress:
      return QStringLiteral("This is not an http or https address");
    case DownloadFailure::Kind::webPage:
      return QStringLiteral("This address gives a web page, not a picture: copy the picture's own address");
    // What went silent, by name.
    case DownloadFailure::Kind::timedOut:
    // With a host in front, the shared words continue the sentence and keep their small letter;
    // without one they begin it and get a capital.
    case DownloadFailure::Kind::stalled:
    case DownloadFailure::Kind::tooSlow:
      if (!host.isEmpty()) return host + QLatin1Char(' ') + downloadFailureWords(failure);
      return sentence(downloadFailureWords(failure));
    default:
      return sentence(downloadFailureWords(failure));
  }
}

}  // namespace

// Runs from the cheapest test to the dearest: address, download, first bytes, claimed size, full
// decoding. The first failure sets error and returns with size, bytes and preview unset. On
// success size and bytes are filled, while preview may still be null.
QCoro::Task<PictureCheck> checkPicture(QString uri) {
  PictureCheck out;
  if (!isWebPictureAddress(uri)) {
    out.error = QStringLiteral("This is not an http or https address");
    co_return out;
  }
  auto fetching = WebcamService::fetch(Webcam{QString(), uri});
  WebcamService::Fetched fetched = co_await fetching;
  if (fetched.kind != WebcamService::Fetched::Kind::picture) {
    out.error = dialogError(fetched.failure, QUrl(uri).host());
    co_return out;
  }
  // A download can count as a picture and still carry a page, so the body itself is tested as
  // well.
  if (startsLikeWebPage(fetched.body)) {
    out.error = dialogError({DownloadFailure::Kind::webPage, 0, {}}, {});
    co_return out;
  }
  // The size the header claims, checked against the budget before anything is decoded.
  std::optional<std::pair<int64_t, int64_t>> claimed;
  // A header that cannot be read is no verdict: claimed stays empty and the full decoding below
  // decides.
  try {
    claimed = codec::claimedSize(fetched.body);
  } catch (...) {
  }
  if (claimed && !fitsPixelBudget(claimed->first, claimed->second)) {
    out.error = QStringLiteral("The picture is too large: ") + sizeText(claimed->first, claimed->second);
    co_return out;
  }
  // The imaging library must read the whole picture, off the UI thread.
  const QByteArray bytes = fetched.body;
  // The lambda holds its own QByteArray, so the bytes last as long as the worker needs them. The
  // function and the task are named locals because g++ 12 destroys temporaries inside a co_await
  // expression twice.
  std::function<std::optional<DisplaySize>()> work = [bytes]() { return ImageSizeReader::decodeSize(bytes); };
  QCoro::Task<std::optional<DisplaySize>> decoding = codec::onWorker(std::move(work));
  const std::optional<DisplaySize> decoded = co_await std::move(decoding);
  if (!decoded || decoded->width <= 0 || decoded->height <= 0) {
    out.error = dialogError({DownloadFailure::Kind::notAPicture, 0, {}}, {});
    co_return out;
  }
  out.size = QSize(int(decoded->width), int(decoded->height));
  // Kept as downloaded, not re-encoded: submit() writes these bytes to the cache.
  out.bytes = fetched.body;
  // A small preview through Qt's reader, scaled while reading.
  QBuffer buffer;
  buffer.setData(out.bytes);
  QImageReader reader(&buffer);
  // Turns the preview upright according to the orientation stored in the picture.
  reader.setAutoTransform(true);
  if (fitsPixelBudget(reader)) {
    const QSize full = reader.size();
    // Must be set before read(). 1920×1080 becomes 320×180 and 1000×1000 becomes 180×180. The turn
    // comes after the scaling, so a portrait stored lying as 1920×1080 ends up as 180×320.
    if (full.isValid()) reader.setScaledSize(full.scaled(QSize(320, 180), Qt::KeepAspectRatio));
    // A failed read leaves a null image, which does not fail the check; the dialog then shows no
    // preview.
    out.preview = reader.read();
  }
  co_return out;
}

// The argument is moved into editing_ first, so the body must ask editing_ and not the emptied
// parameter. With an entry the dialog edits it, without one it adds.
AddWebcamDialog::AddWebcamDialog(AppState& state, std::optional<Webcam> editing, QWidget* parent)
    : QDialog(parent), state_(state), editing_(std::move(editing)) {
  setObjectName(QStringLiteral("addWebcamDialog"));
  setWindowTitle(editing_ ? QStringLiteral("Edit webcam") : QStringLiteral("Add webcam"));
  // Not modal: "Pick on map" needs the map in the window behind.
  setModal(false);

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // No placeholders that look like values: an empty field must look empty.
  address_ = new QLineEdit(this);
  address_->setObjectName(QStringLiteral("addressField"));
  address_->setAccessibleName(QStringLiteral("Picture address"));
  address_->setAccessibleDescription(QStringLiteral("The http or https address of the webcam's picture"));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("nameField"));
  name_->setAccessibleName(QStringLiteral("Name"));
  // The place: a listed place's position copied, typed, or picked on the map.
  near_ = new QLineEdit(this);
  near_->setObjectName(QStringLiteral("nearField"));
  near_->setAccessibleName(QStringLiteral("Copy the position of a listed place"));
  near_->setPlaceholderText(QStringLiteral("Search the listed places by name"));
  QStringList names;
  for (const Webcam& w : state_.shippedWebcams()) names << w.location;
  // Places may share a name; the list offers it once, and copyPositionOf() takes the first match.
  names.removeDuplicates();
  auto* completer = new QCompleter(new QStringListModel(names, this), this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  near_->setCompleter(completer);
  // The signal also exists with a model index, so the text version has to be named.
  connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
          [this](const QString& location) { copyPositionOf(location); });
  near_->installEventFilter(this);
  lat_ = new QLineEdit(this);
  lat_->setObjectName(QStringLiteral("latField"));
  lat_->setAccessibleName(QStringLiteral("Latitude"));
  lat_->setAccessibleDescription(QStringLiteral("Degrees north, -90 to 90"));
  lng_ = new QLineEdit(this);
  lng_->setObjectName(QStringLiteral("lngField"));
  lng_->setAccessibleName(QStringLiteral("Longitude"));
  lng_->setAccessibleDescription(QStringLiteral("Degrees east, -180 to 180"));
  pick_ = new QPushButton(QStringLiteral("Pick on map"), this);
  pick_->setObjectName(QStringLiteral("pickOnMap"));
  pick_->setAccessibleName(QStringLiteral("Pick the place on the map"));
  auto* place = new QHBoxLayout;
  place->addWidget(lat_, 1);
  place->addWidget(lng_, 1);
  place->addWidget(pick_);
  form->addRow(QStringLiteral("Picture address"), address_);
  form->addRow(QStringLiteral("Name"), name_);
  form->addRow(QStringLiteral("Near a listed place"), near_);
  form->addRow(QStringLiteral("Latitude, longitude"), place);
  layout->addLayout(form);

  preview_ = new QLabel(this);
  preview_->setObjectName(QStringLiteral("picturePreview"));
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setMinimumHeight(0);
  // Hidden widgets take no room in the layout, so the dialog stays small until submit() has
  // something to show.
  preview_->hide();
  size_ = new QLabel(this);
  size_->setObjectName(QStringLiteral("pictureSize"));
  size_->setAlignment(Qt::AlignCenter);
  size_->hide();
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("dialogError"));
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette ep = error_->palette();
  ep.setColor(QPalette::WindowText, theme::error());
  error_->setPalette(ep);
  error_->hide();
  progress_ = new QLabel(this);
  progress_->setObjectName(QStringLiteral("checkProgress"));
  progress_->setAlignment(Qt::AlignCenter);
  progress_->setWordWrap(true);
  progress_->hide();
  preview_->setAccessibleName(QStringLiteral("Picture preview"));
  size_->setAccessibleName(QStringLiteral("Picture size"));
  error_->setAccessibleName(QStringLiteral("Problem"));
  layout->addWidget(preview_);
  layout->addWidget(size_);
  layout->addWidget(progress_);
  layout->addWidget(error_);

  auto* buttons = new QDialogButtonBox(this);
  add_ = buttons->addButton(editing_ ? QStringLiteral("Save") : QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
  add_->setObjectName(QStringLiteral("addButton"));
  // Enter in the address, name or coordinate fields presses this button; the search field is the
  // exception, see eventFilter().
  add_->setDefault(true);
  cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  layout->addWidget(buttons);
  // One button with two meanings: until saved_ is set it starts a check, afterwards it closes. The
  // dialog is therefore accepted here only once the entry has been stored.
  connect(add_, &QPushButton::clicked, this, [this] {
    if (saved_)
      accept();
    else
      startDetached(submit());
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // The changed label stays until setPlace() puts the usual one back.
  connect(pick_, &QPushButton::clicked, this, [this] {
    pick_->setText(QStringLiteral("Click the map…"));
    Q_EMIT pickOnMapRequested();
  });

  if (editing_) {
    address_->setText(editing_->uri);
    name_->setText(editing_->location);
    lat_->setText(QString::number(editing_->lat, 'g', 10));
    lng_->setText(QString::number(editing_->lng, 'g', 10));
  }
  setMinimumWidth(420);
}

// submit() may be suspended at this moment; it keeps its own handle to the flag and looks at it
// before touching a member again.
AddWebcamDialog::~AddWebcamDialog() { *alive_ = false; }

const QString AddWebcamDialog::kPlaceMissing = QStringLiteral(
    "Say where the webcam is: pick it on the map, type its latitude and longitude, or copy a listed place's "
    "position");

// Five decimals are about one metre of latitude. Any call ends a pick in progress, also one that
// comes from the list search.
void AddWebcamDialog::setPlace(double lat, double lng) {
  lat_->setText(QString::number(lat, 'f', 5));
  lng_->setText(QString::number(lng, 'f', 5));
  pick_->setText(QStringLiteral("Pick on map"));
  // Set only if the dialog has stepped aside. The exchange empties it, so the next call leaves the
  // dialog where the user has put it.
  if (before_) {
    move(*std::exchange(before_, std::nullopt));
    show();
    raise();
    activateWindow();
  }
}

void AddWebcamDialog::stepAsideFrom(const QRect& globalArea) {
  // Only the first call notes the position; a second one while aside would otherwise record the
  // temporary place as the one to return to.
  if (!before_) before_ = pos();
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QRect free = screen ? screen->availableGeometry() : QRect();
  const QSize size = frameGeometry().size();
  const int gap = 8;
  // Left, right, above and below, each 8 pixels away. With the area starting at x 800 and a dialog
  // 420 wide, the left candidate is at 800 - 8 - 420 = 372.
  const QPoint candidates[] = {
      {globalArea.left() - gap - size.width(), globalArea.top()},
      {globalArea.right() + gap, globalArea.top()},
      {globalArea.left(), globalArea.top() - gap - size.height()},
      {globalArea.left(), globalArea.bottom() + gap},
  };
  // The place beside the map that covers least of it, kept on the screen; never hidden, so the
  // dialog cannot get lost when no click comes.
  QPoint best = pos();
  qint64 leastCovered = std::numeric_limits<qint64>::max();
  for (QPoint at : candidates) {
    if (!free.isEmpty()) {
      // QRect::right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919 a
      // dialog 420 wide may start at 1500 at most. The inner max keeps the upper bound from
      // falling below the lower one when the dialog is larger than the screen, which std::clamp
      // does not allow.
      at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - size.width() + 1)));
      at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - size.height() + 1)));
    }
    // Measured after the clamping, since that can push a candidate back over the area.
    const QRect covered = QRect(at, size).intersected(globalArea);
    const qint64 area = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
    // Strictly less, so on a tie the earlier candidate wins, the left one first.
    if (area < leastCovered) {
      leastCovered = area;
      best = at;
    }
  }
  move(best);
}

// Needs the full name, in any letter case; a fragment is enough for the completer but not here.
// True means the coordinates were filled in.
bool AddWebcamDialog::copyPositionOf(const QString& location) {
  const QString wanted = location.trimmed();
  for (const Webcam& w : state_.shippedWebcams()) {
    if (w.location.compare(wanted, Qt::CaseInsensitive) != 0) continue;
    setPlace(w.lat, w.lng);
    // Clears a complaint left from an earlier attempt.
    showError({});
    return true;
  }
  if (!wanted.isEmpty()) showError(QStringLiteral("No listed place is called \"") + wanted + QStringLiteral("\""));
  return false;
}

bool AddWebcamDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == near_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      copyPositionOf(near_->text());
      // Reported as handled, so the key does not go on to press the default button and submit a
      // half-filled form.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// isHidden() asks whether the label itself was hidden; isVisible() would also be false while the
// dialog as a whole is not shown.
QString AddWebcamDialog::progressText() const { return progress_->isHidden() ? QString() : progress_->text(); }

QString AddWebcamDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void AddWebcamDialog::showError(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

// Reports one problem at a time: address first, then missing coordinates, then their values. The
// error is written only when nothing is returned. An empty name is let through.
std::optional<Webcam> AddWebcamDialog::placeFromFields(QString* error) const {
  Webcam w;
  w.uri = address_->text().trimmed();
  w.location = name_->text().trimmed();
  if (!isWebPictureAddress(w.uri)) {
    *error = QStringLiteral("This is not an http or https address");
    return std::nullopt;
  }
  // The place is required: an empty field is never taken as 0 (a dot in the sea off Africa).
  const bool noLat = lat_->text().trimmed().isEmpty();
  const bool noLng = lng_->text().trimmed().isEmpty();
  // Tells "both missing" from "one missing", so the message can name the field.
  if (noLat || noLng) {
    *error = noLat && noLng ? kPlaceMissing
             : noLat        ? QStringLiteral("The latitude is missing: type both numbers, or pick the place on the map")
                     : QStringLiteral("The longitude is missing: type both numbers, or pick the place on the map");
    return std::nullopt;
  }
  auto number = [](const QLineEdit* field, double limit, double* out) {
    const QString text = field->text().trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > limit) return false;
    *out = v;
    return true;
  };
  if (!number(lat_, 90, &w.lat)) {
    *error = QStringLiteral("The latitude must be a number from -90 to 90");
    return std::nullopt;
  }
  if (!number(lng_, 180, &w.lng)) {
    *error = QStringLiteral("The longitude must be a number from -180 to 180");
    return std::nullopt;
  }
  // The form has no field for the range, so it is carried over; otherwise an edit would reset it.
  if (editing_) w.range = editing_->range;
  return w;
}

// Reads the fields, refuses duplicates, awaits the check and then saves. Failures end in
// showError() with the fields untouched, so the user can correct them and try again.
QCoro::Task<> AddWebcamDialog::submit() {
  if (busy_ || saved_) co_return;
  auto alive = alive_;
  QString problem;
  std::optional<Webcam> place = placeFromFields(&problem);
  if (!place) {
    showError(problem);
    co_return;
  }
  // An address already listed: that place is chosen instead, nothing new is saved.
  const int existing = state_.indexOfUri(place->uri);
  // An entry being edited may keep its own address; changing it to that of another entry is
  // refused like a duplicate.
  if (existing >= 0 && !(editing_ && editing_->uri == place->uri)) {
    showError(QStringLiteral("This address is already in the list as \"") + state_.webcams()[existing].label() +
              QStringLiteral("\": it is now selected"));
    state_.select(existing);
    co_return;
  }
  // Set before the first suspension, so that a second call returns at the top.
  busy_ = true;
  add_->setEnabled(false);
  showError({});
  size_->hide();
  // What the check waits for, counted in seconds on the app's clock.
  const QString host = QUrl(place->uri).host();
  waited_ = 0;
  auto sayWaiting = [this, host] { progress_->setText(QStringLiteral("Waiting for %1… %2 s").arg(host).arg(waited_)); };
  sayWaiting();
  progress_->show();
  // The callback uses this, so the ticker is a member and is dropped as soon as the check is over.
  ticker_ = Clock::instance().periodic(std::chrono::seconds(1), [this, sayWaiting] {
    ++waited_;
    sayWaiting();
  });
  auto checking = checkPicture(place->uri);
  PictureCheck check = co_await checking;
  // The dialog may have been destroyed during the wait. Up to here only locals of the coroutine
  // may be used, and any new member access belongs below this line.
  if (!*alive) co_return;
  ticker_.reset();
  busy_ = false;
  add_->setEnabled(true);
  if (check.error) {
    progress_->hide();
    size_->hide();
    preview_->hide();
    showError(*check.error);
    co_return;
  }
  preview_->setPixmap(QPixmap::fromImage(check.preview));
  preview_->setVisible(!check.preview.isNull());
  size_->setText(sizeText(check.size.width(), check.size.height()));
  // An unusable entry takes precedence over an ordinary edit. The edit is looked up by the old
  // address, because the new one may differ. A returned text is the reason for a refusal.
  const std::optional<QString> failed = unusableEntry_ >= 0 ? state_.editUnusableEntry(unusableEntry_, *place)
                                        : editing_          ? state_.editOwnWebcam(editing_->uri, *place)
                                                            : state_.addOwnWebcam(*place);
  // saved_ is still false here, so the button submits again.
  if (failed) {
    progress_->hide();
    showError(*failed);
    co_return;
  }
  progress_->setText((editing_ && unusableEntry_ < 0 ? QStringLiteral("Saved: ") : QStringLiteral("Added: ")) +
                     place->label());
  // From now on the button closes the dialog and submit() returns at once.
  saved_ = true;
  // Plainly done: the one button left is "Done" (Enter presses it), the place is in the list.
  add_->setText(QStringLiteral("Done"));
  add_->setEnabled(true);
  add_->setFocus(Qt::OtherFocusReason);
  cancel_->hide();
  // The picture just checked is the place's first cached copy: no second download.
  const int index = state_.indexOfUri(place->uri);
  if (index >= 0) {
    try {
      // The entry is already stored, so a failed write is ignored: it costs the cached copy, not
      // the webcam.
      writeFileAtomically(ImageCache::fileFor(state_.webcams()[index]), check.bytes, true, std::nullopt, false);
    } catch (...) {
    }
    // New and repaired entries become the selected one; an ordinary edit leaves the selection
    // alone.
    if (!editing_ || unusableEntry_ >= 0) state_.select(index);
  }
}

}  // namespace quorvel
