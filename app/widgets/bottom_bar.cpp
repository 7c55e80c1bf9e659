/*
 * Keeps the bar's controls at their natural size and places them by hand, without a QLayout,
 * because the number of rows depends on the width and the height in turn on the rows. The
 * constructor builds the controls and lists them in items_ from left to right, each with a group
 * number. A resize, a compact switch and a LayoutRequest from a child lead to relayout(), which
 * packs the visible items into rows, places the status line beside or above them and fixes the
 * bar's height to the result.
 */
#include "app/widgets/bottom_bar.h"

#include <QEvent>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "app/widgets/checkbox.h"
#include "app/widgets/controls.h"
#include "app/widgets/icons.h"
#include "app/widgets/monitor_toggle.h"
#include "app/widgets/night_menu.h"
#include "app/widgets/status_line.h"

namespace quorvel {

namespace {

constexpr int kLeft = 14;
constexpr int kRight = 10;
constexpr int kVertical = 4;
constexpr int kGroupGap = 12;
constexpr int kItemGap = 2;
constexpr int kRowGap = 2;

}  // namespace

BottomBar::BottomBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("bottomBar"));
  // Created in tab order: status, links, AI switches, settings, run at startup, chips, button.
  status = new StatusLine(this);
  report = iconButton(icons::Glyph::flag, QStringLiteral("Report broken"), QStringLiteral("reportBrokenButton"), this);
  donate = iconButton(icons::Glyph::coffee, QStringLiteral("Donate"), QStringLiteral("donateButton"), this);
  upsample = new Checkbox(QStringLiteral("AI upsample"), QStringLiteral("aiUpsampleBox"), this);
  fill = new Checkbox(QStringLiteral("AI aspect ratio fill"), QStringLiteral("aiAspectFillBox"), this);
  comfySettings =
      iconButton(icons::Glyph::tune, QStringLiteral("ComfyUI Settings"), QStringLiteral("comfyUiSettingsButton"), this);
  runAtStartup = new Checkbox(QStringLiteral("Run at startup"), QStringLiteral("runAtStartupBox"), this);
  // The chips are numbered from 1 and start hidden; relayout() leaves hidden items out, so they
  // take no room until they are shown.
  for (int i = 0; i < 3; ++i) {
    auto* chip = new MonitorToggle(i + 1, this);
    chip->hide();
    chips.append(chip);
  }
  night = new NightMenu(this);
  wallpaperButton = new QPushButton(this);
  wallpaperButton->setObjectName(QStringLiteral("wallpaperButton"));
  wallpaperButton->setCursor(Qt::PointingHandCursor);
  wallpaperButton->setMinimumHeight(36);
  wallpaperButton->setFocusPolicy(Qt::StrongFocus);

  // The order here is the order on screen from left to right, and relayout() fills from the end,
  // so the last entry always lands at the bottom right. Neighbours with the same number sit 2
  // apart, others 12 apart.
  items_ = {{report, 0}, {donate, 0}, {upsample, 1}, {fill, 1}, {comfySettings, 1}, {runAtStartup, 2}};
  for (MonitorToggle* chip : chips) items_.append({chip, 3});
  items_.append({night, 4});
  items_.append({wallpaperButton, 4});
  relayout();
}

void BottomBar::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  relayout();
}

void BottomBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// With no QLayout on the bar, Qt posts LayoutRequest here when a child's size hint or visibility
// changes; without this the controls would keep their old places until the next resize.
bool BottomBar::event(QEvent* event) {
  // A control changed its size (a progress ring, an error mark, a chip shown or hidden).
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

void BottomBar::relayout() {
  // setFixedHeight() below can resize the bar at once and so come back here through resizeEvent();
  // the flag stops that nested run.
  if (relayouting_) return;
  relayouting_ = true;
  const int room = std::max(0, width() - kLeft - kRight);

  // Rows of controls, filled from the bottom right: the wallpaper button is always last.
  struct Row {
    QList<int> items;  // indices into items_, right to left
    int width = 0;
    int height = 0;
  };
  // Walks items_ backwards and opens a new row when the next item would pass `limit`. The first
  // item of a row goes in without a check or a gap, so one wider than the limit still gets a row
  // to itself. There is at least one row, even an empty one, which keeps the rows.last() calls
  // valid.
  auto pack = [this](int limit) {
    QList<Row> rows(1);
    int previousGroup = -1;
    for (int i = int(items_.size()) - 1; i >= 0; --i) {
      QWidget* w = items_[i].widget;
      // isHidden() asks only about the item itself; isVisible() would be false for all of them
      // before the window is shown and leave the first layout empty.
      if (w->isHidden()) continue;
      const QSize hint = w->sizeHint().expandedTo(w->minimumSize());
      Row* row = &rows.last();
      const int gap = row->items.isEmpty() ? 0 : (items_[i].group != previousGroup ? kGroupGap : kItemGap);
      if (!row->items.isEmpty() && row->width + gap + hint.width() > limit) {
        rows.append(Row{});
        row = &rows.last();
      }
      row->width += (row->items.isEmpty() ? 0 : gap) + hint.width();
      row->height = std::max(row->height, hint.height());
      row->items.append(i);
      previousGroup = items_[i].group;
    }
    return rows;
  };
  QList<Row> rows = pack(room);
  if (rows.size() > 1) {
    // As many rows as needed, but evenly filled: no row holds a lone leftover.
    const int count = int(rows.size());
    int total = 0;
    for (const Row& r : rows) total += r.width + kGroupGap;
    // Tries narrower limits, from the average row width up in steps of 8, and takes the first that
    // needs no more rows. Rows of 480 and 100 give a total of 492 + 112 = 604, so the search
    // starts at 302. When no limit below `room` does it, the first packing stays.
    for (int limit = total / count; limit < room; limit += 8) {
      QList<Row> even = pack(limit);
      if (even.size() <= count) {
        rows = std::move(even);
        break;
      }
    }
  }
  std::reverse(rows.begin(), rows.end());  // top row first

  const int statusHeight = status->minimumSizeHint().height();
  // What the status would get beside the bottom row. At a width of 800, room is 776; controls 540
  // wide leave 224, enough for the 220 minimum, while 545 leave 219 and send the status to its own
  // line.
  const int spare = room - rows.last().width - kGroupGap;
  statusOwnLine_ = compact_ || rows.size() > 1 || spare < kMinStatusWidth;
  rows_ = int(rows.size());

  int y = kVertical;
  if (statusOwnLine_) {
    status->setGeometry(kLeft, y + 2, room, statusHeight);
    y += statusHeight + 2 + kRowGap;
  }
  for (int r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    // Places from the right edge leftwards, with the same size hints and gap rule as pack(); the
    // two must stay in step or a row would outgrow the width it was measured for.
    int x = width() - kRight;
    int prev = -1;
    for (int i : row.items) {
      QWidget* w = items_[i].widget;
      const QSize hint = w->sizeHint().expandedTo(w->minimumSize());
      if (prev >= 0) x -= items_[prev].group != items_[i].group ? kGroupGap : kItemGap;
      x -= hint.width();
      const QRect place(x, y + (row.height - hint.height()) / 2, hint.width(), hint.height());
      if (w->geometry() != place) w->setGeometry(place);
      prev = i;
    }
    // A shared line means there is exactly one row, and x now stands at the left edge of its
    // leftmost control.
    if (!statusOwnLine_ && r == rows.size() - 1) {
      const QRect place(kLeft, y + (row.height - statusHeight) / 2, std::max(0, x - kGroupGap - kLeft), statusHeight);
      if (status->geometry() != place) status->setGeometry(place);
    }
    y += row.height + (r + 1 < rows.size() ? kRowGap : 0);
  }
  y += kVertical;
  // Sets the height only when it differs, so a layout that changes nothing starts no new round of
  // resizing.
  if (height() != y || minimumHeight() != y) setFixedHeight(y);
  relayouting_ = false;
}

}  // namespace quorvel
