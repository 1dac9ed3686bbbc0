#pragma once
// A dot-cloud illustration's picture: its squares filled together, in one
// fill of the whole list, into a template image (only the alpha counts; the
// view gives the colour).

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace brimlock::host {

// `size` in points, drawn `scale` pixels a point (the image's device pixel ratio).
QImage sketchImage(const std::vector<QRectF>& squares, QSizeF size, double alpha, double scale);

}  // namespace brimlock::host
