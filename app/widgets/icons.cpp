/*
 * Draws each glyph as vector shapes through a QIconEngine, so every size is painted afresh. icon()
 * wraps a glyph and a colour in a GlyphEngine; Qt then calls paint() directly or asks for a
 * pixmap, which ends in the same paint(). That method settles the colour, maps a centred square
 * onto the 24-unit grid and hands over to drawGlyph(), which picks the shapes.
 */
#include "app/widgets/icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QtMath>

#include "app/widgets/theme.h"

namespace quorvel::icons {

namespace {

// Every glyph is drawn on a 24 × 24 grid and scaled to the requested rectangle.
void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
  // The side of the grid, so s * 0.5 is 12, the middle.
  const qreal s = 24;
  // This pen and the empty brush suit the outline glyphs. A case that fills shapes swaps them and
  // need not put them back, because paint() restores the painter afterwards.
  QPen stroke(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(stroke);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::menu:
      p.drawLine(QPointF(4, 7), QPointF(20, 7));
      p.drawLine(QPointF(4, 12), QPointF(20, 12));
      p.drawLine(QPointF(4, 17), QPointF(20, 17));
      break;
    case Glyph::menuOpen:
      p.drawLine(QPointF(3, 7), QPointF(15, 7));
      p.drawLine(QPointF(3, 12), QPointF(12, 12));
      p.drawLine(QPointF(3, 17), QPointF(15, 17));
      p.drawPolyline(QPolygonF({QPointF(21, 8.5), QPointF(17.5, 12), QPointF(21, 15.5)}));
      break;
    case Glyph::settings: {
      QPainterPath gear;
      // Winding fill keeps the places where teeth overlap the disc solid; the odd-even default
      // would leave gaps there.
      gear.setFillRule(Qt::WindingFill);
      gear.addEllipse(QPointF(12, 12), 6.8, 6.8);
      // Eight teeth, 45 degrees apart. Each is placed above the origin, from y = -10.2 to -5.2,
      // and then turned about the centre; its inner end lies within the disc of radius 6.8, so no
      // gap opens between them.
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(12, 12);
        t.rotate(i * 45.0);
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-2.1, -10.2, 4.2, 5.0), 1.0, 1.0);
        gear.addPath(t.map(tooth));
      }
      QPainterPath hole;
      hole.addEllipse(QPointF(12, 12), 3.0, 3.0);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      // Disc and teeth become one outline before the hole is cut, which leaves the middle
      // transparent.
      p.drawPath(gear.simplified().subtracted(hole));
      break;
    }
    case Glyph::locationPin: {
      QPainterPath pin;
      pin.moveTo(12, 22);
      pin.cubicTo(12, 22, 4.8, 14.6, 4.8, 9.4);
      // The arc's box has its centre at (12, 9.4) and a radius of 7.2, so it takes over at (4.8,
      // 9.4), where the left side ended. A sweep of -180 is clockwise, over the top to (19.2,
      // 9.4), where the right side starts down.
      pin.arcTo(QRectF(4.8, 2.2, 14.4, 14.4), 180, -180);
      pin.cubicTo(19.2, 14.6, 12, 22, 12, 22);
      pin.closeSubpath();
      QPainterPath hole;
      hole.addEllipse(QPointF(12, 9.4), 2.7, 2.7);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(pin.subtracted(hole));
      break;
    }
    case Glyph::chevronRight:
      p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(9.5, 6), QPointF(15.5, 12), QPointF(9.5, 18)}));
      break;
    case Glyph::arrowDropDown:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(7, 10), QPointF(17, 10), QPointF(12, 15)}));
      break;
    case Glyph::arrowDropUp:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(7, 14), QPointF(17, 14), QPointF(12, 9)}));
      break;
    case Glyph::moreVert:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (double y : {5.5, 12.0, 18.5}) p.drawEllipse(QPointF(12, y), 2.1, 2.1);
      break;
    case Glyph::close:
      p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
      break;
    case Glyph::search:
      p.drawEllipse(QPointF(10, 10), 5.8, 5.8);
      p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    case Glyph::flag: {
      // The pole needs the stroke pen, so it is drawn before the banner switches the pen off.
      p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 21));
      QPainterPath banner;
      banner.moveTo(5.5, 4);
      banner.lineTo(19, 4);
      banner.lineTo(16, 8.75);
      banner.lineTo(19, 13.5);
      banner.lineTo(5.5, 13.5);
      banner.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(banner);
      break;
    }
    case Glyph::coffee: {
      QPainterPath cup;
      cup.moveTo(4, 9);
      cup.lineTo(16, 9);
      cup.lineTo(16, 14);
      cup.quadTo(16, 19, 11, 19);
      cup.lineTo(9, 19);
      cup.quadTo(4, 19, 4, 14);
      cup.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(cup);
      // Without a brush the open steam curves below stay lines; drawPath() would otherwise fill
      // them.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: 180
      // degrees from -90 is the right half, the cup's handle.
      p.drawArc(QRectF(13.5, 10, 6, 5.5), -90 * 16, 180 * 16);
      p.drawLine(QPointF(3, 21.5), QPointF(17, 21.5));
      p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
      for (double x : {7.5, 11.5}) {
        QPainterPath steam;
        steam.moveTo(x, 7);
        steam.cubicTo(x - 1.4, 5.6, x + 1.4, 4.4, x, 2.8);
        p.drawPath(steam);
      }
      break;
    }
    case Glyph::tune: {
      p.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
      p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
      p.drawLine(QPointF(3.5, 18), QPointF(20.5, 18));
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      for (const QPointF& knob : {QPointF(15, 6), QPointF(8, 12), QPointF(13, 18)})
        p.drawRoundedRect(QRectF(knob.x() - 1.8, knob.y() - 3.4, 3.6, 6.8), 1.2, 1.2);
      break;
    }
    case Glyph::error: {
      p.setPen(Qt::NoPen);
      // This case ignores `color`, so the grey that paint() picks for a disabled icon does not
      // reach it.
      p.setBrush(QColor(0xBA, 0x1A, 0x1A));
      p.drawEllipse(QPointF(12, 12), 10, 10);
      p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(12, 6.8), QPointF(12, 13.2));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(12, 17), 1.4, 1.4);
      break;
    }
    // Line icons of the settings screen, drawn in fractions of the side.
    case Glyph::back:
      p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
      p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.45, s * 0.25));
      p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.45, s * 0.75));
      break;
    case Glyph::sparkle: {
      QPainterPath star;
      star.moveTo(s * 0.5, s * 0.1);
      // The control points lie close to the centre, which pulls the sides inwards and leaves four
      // sharp tips.
      star.quadTo(s * 0.55, s * 0.45, s * 0.9, s * 0.5);
      star.quadTo(s * 0.55, s * 0.55, s * 0.5, s * 0.9);
      star.quadTo(s * 0.45, s * 0.55, s * 0.1, s * 0.5);
      star.quadTo(s * 0.45, s * 0.45, s * 0.5, s * 0.1);
      p.setBrush(color);
      p.drawPath(star);
      break;
    }
    case Glyph::server:
      p.drawRoundedRect(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.3), 2.4, 2.4);
      p.drawRoundedRect(QRectF(s * 0.15, s * 0.55, s * 0.7, s * 0.3), 2.4, 2.4);
      // With the round-capped pen of width 2 a point comes out as a round dot.
      p.drawPoint(QPointF(s * 0.3, s * 0.3));
      p.drawPoint(QPointF(s * 0.3, s * 0.7));
      break;
    case Glyph::network:
      // Both arcs share the centre (0.5, 0.6) and cover the top quarter, from 45 to 135 degrees;
      // the tiny line after them is the dot at that centre.
      p.drawArc(QRectF(s * 0.1, s * 0.2, s * 0.8, s * 0.8), 45 * 16, 90 * 16);
      p.drawArc(QRectF(s * 0.25, s * 0.35, s * 0.5, s * 0.5), 45 * 16, 90 * 16);
      p.drawLine(QPointF(s * 0.5, s * 0.6), QPointF(s * 0.5, s * 0.62));
      p.drawLine(QPointF(s * 0.55, s * 0.85), QPointF(s * 0.65, s * 0.95));
      p.drawLine(QPointF(s * 0.65, s * 0.95), QPointF(s * 0.9, s * 0.7));
      break;
    case Glyph::check:
      p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
      p.drawLine(QPointF(s * 0.3, s * 0.52), QPointF(s * 0.45, s * 0.66));
      p.drawLine(QPointF(s * 0.45, s * 0.66), QPointF(s * 0.7, s * 0.38));
      break;
    case Glyph::errorOutline:
      p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
      p.drawLine(QPointF(s * 0.5, s * 0.3), QPointF(s * 0.5, s * 0.55));
      p.drawPoint(QPointF(s * 0.5, s * 0.7));
      break;
    case Glyph::map: {
      // The lower edge repeats the upper one 0.6 further down, so the two fold lines drawn next
      // meet the outline's corners exactly.
      QPolygonF fold({QPointF(s * 0.1, s * 0.25), QPointF(s * 0.37, s * 0.15), QPointF(s * 0.63, s * 0.25),
                      QPointF(s * 0.9, s * 0.15), QPointF(s * 0.9, s * 0.75), QPointF(s * 0.63, s * 0.85),
                      QPointF(s * 0.37, s * 0.75), QPointF(s * 0.1, s * 0.85)});
      p.drawPolygon(fold);
      p.drawLine(QPointF(s * 0.37, s * 0.15), QPointF(s * 0.37, s * 0.75));
      p.drawLine(QPointF(s * 0.63, s * 0.25), QPointF(s * 0.63, s * 0.85));
      break;
    }
    case Glyph::key:
      p.drawEllipse(QRectF(s * 0.1, s * 0.35, s * 0.3, s * 0.3));
      p.drawLine(QPointF(s * 0.4, s * 0.5), QPointF(s * 0.9, s * 0.5));
      p.drawLine(QPointF(s * 0.75, s * 0.5), QPointF(s * 0.75, s * 0.68));
      p.drawLine(QPointF(s * 0.88, s * 0.5), QPointF(s * 0.88, s * 0.64));
      break;
    case Glyph::save:
      p.drawRoundedRect(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7), 2.4, 2.4);
      p.drawRect(QRectF(s * 0.32, s * 0.15, s * 0.36, s * 0.22));
      p.drawRect(QRectF(s * 0.3, s * 0.55, s * 0.4, s * 0.3));
      break;
  }
}

class GlyphEngine final : public QIconEngine {
 public:
  GlyphEngine(Glyph glyph, QColor color) : glyph_(glyph), color_(color) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor c = color_.isValid() ? color_ : defaultIconColor();
    // The disabled look wins over a colour given by the caller.
    if (mode == QIcon::Disabled) {
      c = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
      c.setAlphaF(0.45);
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The largest square that fits, centred: in a rectangle of 40 × 24 the side is 24 and the
    // glyph moves right by 8.
    const double side = std::min(rect.width(), rect.height());
    // The move comes before the scaling, so its offsets are not multiplied by side / 24.
    painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
    painter->scale(side / 24.0, side / 24.0);
    drawGlyph(*painter, glyph_, c);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // `size` is in logical units here: 24 × 24 at a scale of 2 makes a pixmap of 48 × 48 pixels.
    QPixmap pm(size * scale);
    pm.fill(Qt::transparent);
    {
      // The pixmap has no ratio yet, so the painter's coordinates are its real pixels. The block
      // ends the painter before the pixmap is changed and returned.
      QPainter p(&pm);
      paint(&p, QRect(QPoint(0, 0), pm.size()), mode, state);
    }
    pm.setDevicePixelRatio(scale);
    return pm;
  }

  // The caller owns the copy, which needs nothing but the glyph and the colour.
  QIconEngine* clone() const override { return new GlyphEngine(glyph_, color_); }

 private:
  Glyph glyph_;
  QColor color_;
};

}  // namespace

// Read at paint time, so icons without a colour of their own follow the colour scheme.
QColor defaultIconColor() { return theme::onSurfaceVariant(); }

// The QIcon takes ownership of the engine and deletes it.
QIcon icon(Glyph glyph, const QColor& color) { return QIcon(new GlyphEngine(glyph, color)); }

}  // namespace quorvel::icons
