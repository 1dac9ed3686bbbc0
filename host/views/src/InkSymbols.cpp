/*
 * Looks a symbol up by name in a constant table and paints it as strokes and fills on a 16 x 16
 * grid, y growing downwards. Each row pairs a name with a captureless drawing function that gets
 * only a painter and a colour. inksymbols::draw() finds the row and saves and restores the painter
 * around it, so a row may leave pen, brush or composition mode changed. InkSymbol::paint() first
 * centres and scales the grid, so the lengths in the table, pen widths included, are in grid
 * units.
 */
#include "InkSymbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace brimlock::host {

namespace {

// Round caps add half the width beyond each end of a stroke, so a line ending at 14.5 with width
// 1.5 reaches 15.25; leave room for that inside the grid.
QPen line(const QColor& color, double width = 1.5) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// An arrow's head at `tip`, pointing along (dx, dy) (a unit vector).
QPainterPath head(QPointF tip, double dx, double dy, double size = 3.5) {
  QPainterPath path;
  // (px, py) is the direction turned a quarter, so each barb goes back by size and sideways by
  // size, 45 degrees off the shaft. Tip (8, 1.5) pointing up, (0, -1), with size 2.6 gives barbs
  // ending at (10.6, 4.1) and (5.4, 4.1).
  const double px = -dy, py = dx;
  path.moveTo(tip.x() - dx * size + px * size, tip.y() - dy * size + py * size);
  path.lineTo(tip);
  path.lineTo(tip.x() - dx * size - px * size, tip.y() - dy * size - py * size);
  return path;
}

// A filled disc with a mark cut out of it.
void discWith(QPainter& p, const QColor& color, const QPainterPath& mark, double width) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(1, 1, 14, 14));
  // Clear makes the stroked pixels transparent whatever the pen's colour; black only serves as an
  // opaque one. It wipes everything on the surface there, not just the disc, so the disc has to be
  // painted first.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setBrush(Qt::NoBrush);
  p.strokePath(mark, line(Qt::black, width));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

using Draw = void (*)(QPainter&, const QColor&);

// The name views a string literal and the function is a plain pointer, so the table can be
// constexpr and views of its names stay valid for the whole run. The array takes its length from
// its rows. A second row with the same name would never be found.
struct Symbol {
  std::string_view name;
  Draw draw;
};

// Every symbol the views use, each drawn on a 16 x 16 grid.
constexpr std::array symbols = {
    Symbol{"hand.point.up.left",
           [](QPainter& p, const QColor& c) {
             QPainterPath hand;
             hand.moveTo(5.5, 8.5);
             hand.lineTo(5.5, 2.5);
             // Qt arc angles run counter-clockwise from three o'clock, so 180 with a sweep of -180
             // goes over the top of the fingertip, from (5.5, 2.3) to (8.1, 2.3). arcTo() first
             // draws a line from the current point to the arc's start.
             hand.arcTo(QRectF(5.5, 1, 2.6, 2.6), 180, -180);
             hand.lineTo(8.1, 7);
             hand.lineTo(12, 7.6);
             hand.arcTo(QRectF(10.5, 7.6, 3, 3), 90, -90);
             hand.lineTo(13.5, 11);
             hand.quadTo(13.5, 15, 9.5, 15);
             hand.lineTo(8, 15);
             hand.quadTo(5.8, 15, 4.6, 13);
             hand.lineTo(2.8, 10);
             hand.arcTo(QRectF(2.5, 7.8, 3, 3), 200, -150);
             hand.closeSubpath();
             p.strokePath(hand, line(c, 1.3));
           }},
    Symbol{"rectangle.dashed.badge.record",
           [](QPainter& p, const QColor& c) {
             QPen dashed = line(c, 1.3);
             // Dash lengths count in pen widths: 1.6 x 1.3 is 2.08 units on and off. The round
             // caps take 1.3 from each gap, leaving about 0.8 open.
             dashed.setDashPattern({1.6, 1.6});
             p.setPen(dashed);
             // The shape functions also fill with the painter's brush, so an outline needs it
             // switched off.
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(1, 3, 12, 9), 2, 2);
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(12.5, 12), 3, 3);
           }},
    Symbol{"wifi",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             p.setBrush(Qt::NoBrush);
             // drawArc() takes sixteenths of a degree. Each arc runs from 45 to 135 degrees,
             // centred on straight up, and the three circles share the centre (8, 13), where the
             // dot goes; the largest tops out at 13 - 10.5 = 2.5.
             for (double r : {3.5, 7.0, 10.5}) p.drawArc(QRectF(8 - r, 13 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(8, 13), 1.3, 1.3);
           }},
    Symbol{"speaker.wave.2",
           [](QPainter& p, const QColor& c) {
             QPainterPath speaker;
             speaker.moveTo(1.5, 6);
             speaker.lineTo(4, 6);
             speaker.lineTo(7.5, 3);
             speaker.lineTo(7.5, 13);
             speaker.lineTo(4, 10);
             speaker.lineTo(1.5, 10);
             speaker.closeSubpath();
             p.strokePath(speaker, line(c, 1.3));
             // strokePath() used the pen passed to it and left the painter's own alone, but
             // drawArc() uses the painter's, so it is set here.
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             for (double r : {2.8, 5.6}) p.drawArc(QRectF(8.5 - r, 8 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
           }},
    Symbol{"bell",
           [](QPainter& p, const QColor& c) {
             QPainterPath bell;
             bell.moveTo(2.5, 12);
             bell.quadTo(4, 10.5, 4, 7);
             bell.cubicTo(4, 2.5, 12, 2.5, 12, 7);
             bell.quadTo(12, 10.5, 13.5, 12);
             bell.closeSubpath();
             p.strokePath(bell, line(c, 1.3));
             p.setPen(line(c, 1.3));
             p.drawArc(QRectF(6.3, 11.8, 3.4, 3), 180 * 16, 180 * 16);
             // A point takes the pen's round cap, so it shows as a dot 1.3 across.
             p.drawPoint(QPointF(8, 2));
           }},
    Symbol{"checkmark.circle.fill",
           [](QPainter& p, const QColor& c) {
             QPainterPath check;
             check.moveTo(4.8, 8.3);
             check.lineTo(7, 10.5);
             check.lineTo(11.2, 5.8);
             discWith(p, c, check, 1.6);
           }},
    Symbol{"exclamationmark.circle.fill",
           [](QPainter& p, const QColor& c) {
             QPainterPath mark;
             mark.moveTo(8, 4.3);
             mark.lineTo(8, 8.8);
             mark.moveTo(8, 11.6);
             // A stroke 0.1 long is nearly all cap, so it shows as a round dot about 1.8 across.
             mark.lineTo(8, 11.7);
             discWith(p, c, mark, 1.8);
           }},
    Symbol{"arrow.clockwise",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             p.setBrush(Qt::NoBrush);
             // The arc covers 80 to 370 degrees, leaving the 70 from 10 to 80 open at the upper
             // right.
             p.drawArc(QRectF(2.5, 2.5, 11, 11), 80 * 16, 290 * 16);
             const double a = 80 * std::numbers::pi / 180;
             // The tip sits at the arc's 80 degree end, with the sine subtracted because y grows
             // downwards: about (8.96, 2.58). Going clockwise, that is where the circle ends, and
             // the 0.4 shift moves the head a little into the gap.
             const QPointF tip(8 + 5.5 * std::cos(a), 8 - 5.5 * std::sin(a));
             p.strokePath(head(tip + QPointF(0.4, 0), 1, 0, 3), line(c));
           }},
    Symbol{"arrow.up.right",
           [](QPainter& p, const QColor& c) {
             QPainterPath arrow;
             arrow.moveTo(4, 12);
             arrow.lineTo(12, 4);
             // head() needs a unit vector, so the diagonal is (0.707, -0.707). Its barbs then lie
             // square to the grid: size 4.2 gives ends at (12, 9.94) and (6.06, 4).
             arrow.addPath(head(QPointF(12, 4), std::numbers::sqrt2 / 2, -std::numbers::sqrt2 / 2, 4.2));
             p.strokePath(arrow, line(c));
           }},
    Symbol{"plus",
           [](QPainter& p, const QColor& c) {
             QPainterPath plus;
             plus.moveTo(8, 2.5);
             plus.lineTo(8, 13.5);
             plus.moveTo(2.5, 8);
             plus.lineTo(13.5, 8);
             // Both bars are one path, so a translucent colour is laid down once where they cross;
             // two separate strokes would darken the middle.
             p.strokePath(plus, line(c, 1.7));
           }},
    Symbol{"folder",
           [](QPainter& p, const QColor& c) {
             QPainterPath folder;
             folder.moveTo(1.5, 4);
             folder.quadTo(1.5, 3, 2.5, 3);
             folder.lineTo(6, 3);
             folder.lineTo(7.5, 4.5);
             folder.lineTo(13.5, 4.5);
             folder.quadTo(14.5, 4.5, 14.5, 5.5);
             folder.lineTo(14.5, 12);
             folder.quadTo(14.5, 13, 13.5, 13);
             folder.lineTo(2.5, 13);
             folder.quadTo(1.5, 13, 1.5, 12);
             folder.closeSubpath();
             // Closing a subpath leaves the current point at (0, 0), so the line across the folder
             // needs its own moveTo().
             folder.moveTo(1.5, 6.5);
             folder.lineTo(14.5, 6.5);
             p.strokePath(folder, line(c, 1.3));
           }},
    Symbol{"arrow.up.and.down.and.arrow.left.and.right",
           [](QPainter& p, const QColor& c) {
             QPainterPath arrows;
             arrows.moveTo(8, 1.5);
             arrows.lineTo(8, 14.5);
             arrows.moveTo(1.5, 8);
             arrows.lineTo(14.5, 8);
             arrows.addPath(head(QPointF(8, 1.5), 0, -1, 2.6));
             arrows.addPath(head(QPointF(8, 14.5), 0, 1, 2.6));
             arrows.addPath(head(QPointF(1.5, 8), -1, 0, 2.6));
             arrows.addPath(head(QPointF(14.5, 8), 1, 0, 2.6));
             p.strokePath(arrows, line(c, 1.3));
           }},
    // The panel's symbols: its tabs, banners, buttons and chips.
    Symbol{"display",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1.5, 1.5);
             p.drawLine(QPointF(5.5, 14), QPointF(10.5, 14));
           }},
    Symbol{"iphone.gen3",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(4, 1, 8, 14), 2, 2);
             p.drawLine(QPointF(7, 12.5), QPointF(9, 12.5));
           }},
    Symbol{"gearshape",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             p.setBrush(Qt::NoBrush);
             for (int i = 0; i < 8; ++i) {
               const double a = i * std::numbers::pi / 4;
               // Eight short strokes, 45 degrees apart, start on the rim at 4.6 and end at 6.6;
               // the cap brings them to 7.3, still inside the 8 units from centre to edge.
               p.drawLine(QPointF(8 + 4.6 * std::cos(a), 8 + 4.6 * std::sin(a)),
                          QPointF(8 + 6.6 * std::cos(a), 8 + 6.6 * std::sin(a)));
             }
             p.drawEllipse(QPointF(8, 8), 4.6, 4.6);
             p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
           }},
    Symbol{"exclamationmark.triangle.fill",
           [](QPainter& p, const QColor& c) {
             QPainterPath triangle;
             triangle.moveTo(8, 1.5);
             triangle.lineTo(15, 14);
             triangle.lineTo(1, 14);
             triangle.closeSubpath();
             QPainterPath mark;
             mark.moveTo(8, 6);
             mark.lineTo(8, 9.5);
             mark.moveTo(8, 11.8);
             mark.lineTo(8, 11.9);
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPath(triangle);
             // The same cut as in discWith(), whose shape is fixed to a disc. The triangle has to
             // be down before the mark clears it.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             p.strokePath(mark, line(Qt::black, 1.6));
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
           }},
    Symbol{"display.trianglebadge.exclamationmark",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(1, 2, 11, 8), 1.5, 1.5);
             p.drawLine(QPointF(4, 13), QPointF(8, 13));
             QPainterPath triangle;
             triangle.moveTo(12, 7.5);
             triangle.lineTo(15.5, 14.5);
             triangle.lineTo(8.5, 14.5);
             triangle.closeSubpath();
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPath(triangle);
           }},
    Symbol{"key.fill",
           [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(5, 8), 3.8, 3.8);
             QPainterPath shaft;
             shaft.moveTo(8, 8);
             shaft.lineTo(15, 8);
             shaft.moveTo(12.5, 8);
             shaft.lineTo(12.5, 11);
             shaft.moveTo(14.5, 8);
             shaft.lineTo(14.5, 10.5);
             p.strokePath(shaft, line(c, 1.8));
           }},
    Symbol{"macwindow",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
             p.drawLine(QPointF(1.5, 5.5), QPointF(14.5, 5.5));
           }},
    Symbol{"xmark",
           [](QPainter& p, const QColor& c) {
             QPainterPath cross;
             cross.moveTo(3.5, 3.5);
             cross.lineTo(12.5, 12.5);
             cross.moveTo(12.5, 3.5);
             cross.lineTo(3.5, 12.5);
             p.strokePath(cross, line(c, 1.7));
           }},
    Symbol{"chevron.right",
           [](QPainter& p, const QColor& c) {
             QPainterPath chevron;
             chevron.moveTo(6, 3);
             chevron.lineTo(11, 8);
             chevron.lineTo(6, 13);
             p.strokePath(chevron, line(c, 1.8));
           }},
    Symbol{"hand.raised",
           [](QPainter& p, const QColor& c) {
             QPainterPath hand;
             hand.moveTo(4.5, 9);
             hand.lineTo(4.5, 4.5);
             hand.moveTo(6.8, 8);
             hand.lineTo(6.8, 2.5);
             hand.moveTo(9.1, 8);
             hand.lineTo(9.1, 2.8);
             hand.moveTo(11.4, 8.5);
             hand.lineTo(11.4, 4.2);
             // Goes back to the first stroke's foot at (4.5, 9) and curves round to (11.4, 8.5),
             // the last one's foot, so the open strokes join into one outline.
             hand.moveTo(4.5, 9);
             hand.cubicTo(4.5, 13, 6.5, 14.5, 8.5, 14.5);
             hand.cubicTo(11, 14.5, 11.4, 12, 11.4, 8.5);
             p.strokePath(hand, line(c, 1.4));
           }},
    Symbol{"clock.badge.xmark",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             // The arc runs from 20 to 310 degrees and leaves the lower right open for the cross,
             // which spans 10.5 to 14.5 both ways.
             p.drawArc(QRectF(1.5, 1.5, 11, 11), 20 * 16, 290 * 16);
             QPainterPath hands;
             hands.moveTo(7, 4);
             hands.lineTo(7, 7);
             hands.lineTo(9, 8.5);
             p.strokePath(hands, line(c, 1.3));
             QPainterPath cross;
             cross.moveTo(10.5, 10.5);
             cross.lineTo(14.5, 14.5);
             cross.moveTo(14.5, 10.5);
             cross.lineTo(10.5, 14.5);
             p.strokePath(cross, line(c, 1.4));
           }},
    Symbol{"icloud",
           [](QPainter& p, const QColor& c) {
             QPainterPath cloud;
             cloud.moveTo(4.5, 12.5);
             cloud.cubicTo(2, 12.5, 1, 10.8, 1.5, 9.2);
             cloud.cubicTo(2, 7.6, 3.5, 7.2, 4.3, 7.4);
             cloud.cubicTo(4.8, 4.6, 7, 3.5, 9, 3.8);
             cloud.cubicTo(11.2, 4.1, 12.5, 6, 12.4, 7.8);
             cloud.cubicTo(14, 8, 15, 9.2, 14.8, 10.6);
             cloud.cubicTo(14.6, 11.8, 13.6, 12.5, 12.3, 12.5);
             // The curves run clockwise over the top from (4.5, 12.5) to (12.3, 12.5); closing
             // draws the flat base between them.
             cloud.closeSubpath();
             p.strokePath(cloud, line(c, 1.3));
           }},
    Symbol{"chevron.down",
           [](QPainter& p, const QColor& c) {
             QPainterPath chevron;
             chevron.moveTo(3, 6);
             chevron.lineTo(8, 11);
             chevron.lineTo(13, 6);
             p.strokePath(chevron, line(c, 1.8));
           }},
    Symbol{"ellipsis",
           [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             for (double x : {3.0, 8.0, 13.0}) p.drawEllipse(QPointF(x, 8), 1.5, 1.5);
           }},
    Symbol{"waveform",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.5));
             const std::array<double, 5> heights{3, 8, 12, 6, 9};
             for (std::size_t i = 0; i < heights.size(); ++i) {
               // Five bars 2.75 apart run from 2.5 to 13.5. Each is centred on y = 8, so height 12
               // spans 2 to 14.
               const double x = 2.5 + 2.75 * static_cast<double>(i);
               p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
             }
           }},
    Symbol{"checkmark.shield",
           [](QPainter& p, const QColor& c) {
             QPainterPath shield;
             shield.moveTo(8, 1.5);
             shield.lineTo(13.5, 3.5);
             shield.cubicTo(13.5, 9.5, 11.5, 12.5, 8, 14.5);
             // Mirrors the curve before it about x = 8 (13.5 against 2.5, 11.5 against 4.5), so
             // change both together.
             shield.cubicTo(4.5, 12.5, 2.5, 9.5, 2.5, 3.5);
             shield.closeSubpath();
             p.strokePath(shield, line(c, 1.3));
             QPainterPath tick;
             tick.moveTo(5.5, 8);
             tick.lineTo(7.3, 9.8);
             tick.lineTo(10.8, 6.2);
             p.strokePath(tick, line(c, 1.4));
           }},
    Symbol{"iphone.gen3.radiowaves.left.and.right",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(5.5, 2, 5, 12), 1.5, 1.5);
             // The two arcs mirror each other: 100 to 260 degrees bulges left, -80 to 80 bulges
             // right.
             p.drawArc(QRectF(1, 5, 4, 6), 100 * 16, 160 * 16);
             p.drawArc(QRectF(11, 5, 4, 6), -80 * 16, 160 * 16);
           }},
    Symbol{"circle.dashed",
           [](QPainter& p, const QColor& c) {
             QPen dashed = line(c, 1.4);
             dashed.setDashPattern({1.8, 1.8});
             p.setPen(dashed);
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(2, 2, 12, 12));
           }},
    Symbol{"arrow.clockwise.circle",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(1, 1, 14, 14));
             QPainterPath arc;
             // Puts the path's start on the circle's top without drawing; without it arcTo() would
             // draw a line from (0, 0) to the arc.
             arc.arcMoveTo(QRectF(4.5, 4.5, 7, 7), 90);
             arc.arcTo(QRectF(4.5, 4.5, 7, 7), 90, -300);
             p.strokePath(arc, line(c, 1.3));
             p.strokePath(head(QPointF(8, 4.5), 1, 0, 2), line(c, 1.3));
           }},
    // The overlay network: three nodes joined by a dotted triangle.
    Symbol{"point.3.connected.trianglepath.dotted",
           [](QPainter& p, const QColor& c) {
             QPen dotted = line(c, 1.2);
             dotted.setDashPattern({1.2, 1.8});
             p.setPen(dotted);
             p.setBrush(Qt::NoBrush);
             p.drawPolygon(QPolygonF({QPointF(8, 3), QPointF(13, 12.5), QPointF(3, 12.5)}));
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             // Solid discs over the corners, drawn after the dotted lines so that they cover the
             // joins; the points must match the polygon's.
             for (const auto point : {QPointF(8, 3), QPointF(13, 12.5), QPointF(3, 12.5)})
               p.drawEllipse(point, 2.2, 2.2);
           }},
    Symbol{"arrow.right.circle",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(1, 1, 14, 14));
             QPainterPath arrow;
             arrow.moveTo(4.5, 8);
             arrow.lineTo(11.5, 8);
             arrow.addPath(head(QPointF(11.5, 8), 1, 0, 3));
             p.strokePath(arrow, line(c, 1.3));
           }},
    Symbol{"arrow.up.right.square",
           [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
             QPainterPath arrow;
             arrow.moveTo(5, 11);
             arrow.lineTo(11, 5);
             arrow.addPath(head(QPointF(11, 5), std::numbers::sqrt2 / 2, -std::numbers::sqrt2 / 2, 3.5));
             p.strokePath(arrow, line(c, 1.3));
           }},
};

// Compares exactly, case included, row by row, and the first match wins. The pointer goes into the
// constant table, so it never dangles.
const Symbol* find(std::string_view name) {
  const auto it = std::find_if(symbols.begin(), symbols.end(), [&](const Symbol& s) { return s.name == name; });
  return it == symbols.end() ? nullptr : &*it;
}

}  // namespace

namespace inksymbols {

std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  // The views point at the literals in the table, so callers can keep them.
  for (const auto& symbol : symbols) out.push_back(symbol.name);
  return out;
}

bool has(std::string_view name) {
  return find(name) != nullptr;
}

bool draw(std::string_view name, QPainter& painter, const QColor& color) {
  const auto* symbol = find(name);
  if (!symbol) return false;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  symbol->draw(painter, color);
  painter.restore();
  return true;
}

}  // namespace inksymbols

InkSymbol::InkSymbol(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(16, 16);
}

void InkSymbol::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  Q_EMIT nameChanged();
  const auto utf8 = name_.toStdString();
  // Flipping a bool that differs from the new answer is the same as storing that answer, and
  // knownChanged goes out only when it did change.
  if (inksymbols::has(utf8) != known_) {
    known_ = !known_;
    Q_EMIT knownChanged();
  }
  // Repaints for an unknown name as well, so the previous symbol goes away.
  update();
}

void InkSymbol::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

void InkSymbol::paint(QPainter* painter) {
  const double side = std::min(width(), height());
  if (side <= 0) return;
  // Translating before scaling keeps the offset in item units. A 32 x 20 item has side 20, so it
  // shifts by (6, 0) and scales by 1.25, which makes a 1.5 pen 1.875 wide.
  painter->translate((width() - side) / 2, (height() - side) / 2);
  painter->scale(side / 16, side / 16);
  // The temporary string lives until draw() returns, and draw() keeps no view of it.
  inksymbols::draw(name_.toStdString(), *painter, color_);
}

}  // namespace brimlock::host
