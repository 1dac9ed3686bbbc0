#include "host/onboarding/HandsetSketch.hpp"

#include <QCache>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "host/onboarding/MinimalStandard.hpp"
#include "host/onboarding/SketchImage.hpp"

namespace brimlock::host {

namespace {

constexpr double pi = std::numbers::pi;

struct Device {
  double halfW, radius, bezel;
};
Device device(bool tablet) {
  return tablet ? Device{63, 11, -6} : Device{43, 15, -4.4};
}

// A kept dot moves by its jitter (two draws) and takes its base size from a third.
HandsetSketch::Dot jittered(MinimalStandard& random, double x, double y, double z, double sizeFactor) {
  const double c = random.draw(), d = random.draw(), e = random.draw();
  return {x + (c - 0.5) * 0.75, y + (d - 0.5) * 0.75, z, (0.42 + 0.83 * e) * sizeFactor};
}

double roundedRectDistance(double px, double py, double halfW, double halfH, double radius) {
  const double qx = std::abs(px) - halfW + radius, qy = std::abs(py) - halfH + radius;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

}  // namespace

HandsetSketch::Model HandsetSketch::generate(bool tablet, bool back) {
  const auto [halfW, R, bezel] = device(tablet);
  MinimalStandard random(529);
  Model model;

  // A flat elliptical pool under the device, dense at its centre.
  model.shadow.reserve(2800);
  for (int i = 0; i < 2800; ++i) {
    const double angle = 2 * pi * random.draw();
    const double b = random.draw(), c = random.draw();
    const double r = b * c;
    const double side = 0.28 + 0.52 * random.draw();
    model.shadow.emplace_back(139 + (halfW + 43) * std::cos(angle) * r, 196 + 8 * std::sin(angle) * r, side, side);
  }

  for (int i = 0; i < 42000; ++i) {
    const double a = random.draw(), b = random.draw();
    const double px = halfW * (2 * a - 1), py = 85 * (2 * b - 1);
    const double dist = roundedRectDistance(px, py, halfW, 85, R);
    if (dist > 0) continue;
    if (dist > -0.95) {
      model.face.push_back(jittered(random, px, py, 4, 1.1));
    } else if (dist > -2.3) {
      if (random.draw() < 0.12) model.face.push_back(jittered(random, px, py, 4, 1));
    } else {
      const double nx = px / halfW, ny = py / 85;
      if (back) {
        // Denser towards the right and the bottom.
        if (random.draw() < (nx + 1) * 0.11 + 0.09 + ny * 0.08) model.face.push_back(jittered(random, px, py, 4, 0.8));
      } else if (dist > bezel) {
        model.face.push_back(jittered(random, px, py, 4, 1));
      } else {
        // Two soft wavy bands across the screen.
        const double w = ny - 0.32 * std::sin(2.2 * nx + 0.45);
        const double threshold =
            0.045 + 0.7 * std::exp(-std::pow((w + 0.12) * 4.6, 2)) + 0.33 * std::exp(-std::pow((w - 0.28) * 6, 2));
        if (random.draw() < threshold) model.face.push_back(jittered(random, px, py, 4, 0.85));
      }
    }
  }

  if (back) {
    struct Offset {
      double x, y;
    };
    static constexpr Offset phoneLenses[] = {{0, 0}, {0, 19}, {16, 9.5}};
    static constexpr Offset tabletLenses[] = {{0, 0}};
    const auto lenses = tablet ? std::span<const Offset>(tabletLenses) : std::span<const Offset>(phoneLenses);
    for (const auto& lens : lenses) {
      const double cx = 15 - halfW + lens.x, cy = -70 + lens.y;
      for (int i = 0; i < 660; ++i) {
        const double a = random.draw(), b = random.draw();
        const double rr = 8 * b;
        if (rr >= 5.4 && rr <= 6.5) continue;  // the gap between the lens and its ring
        const double angle = 2 * pi * a;
        model.face.push_back(jittered(random, cx + std::cos(angle) * rr, cy + std::sin(angle) * rr, 6, 1));
      }
    }
  } else if (!tablet) {
    // The earpiece: a capsule 22 wide and 6 high.
    for (int i = 0; i < 600; ++i) {
      const double sx = 22 * random.draw() - 11;
      const double sy = 6 * random.draw() - 3;
      if (std::hypot(std::max(std::abs(sx) - 8, 0.0), sy) < 3)
        model.face.push_back(jittered(random, sx, sy - 76, 4, 1));
    }
  }

  // The right edge follows the rounded corners at both ends; the side button is solid.
  for (int i = 0; i < 6800; ++i) {
    const double h = 85 * (2 * random.draw() - 1);
    const double l = std::max(R + std::abs(h) - 85, 0.0);
    const double m = 8 * random.draw() - 4;
    const bool button = h > -46 && h < -21 && std::abs(m) < 1.8;
    if (!button && !(random.draw() < 0.54)) continue;
    model.side.push_back(jittered(random, (halfW - R) + std::sqrt(R * R - l * l), h, m, 0.83));
  }

  model.bottom.reserve(1200);
  for (int i = 0; i < 1200; ++i) {
    const double x = (halfW - R) * (2 * random.draw() - 1);
    const double z = 8 * random.draw() - 4;
    model.bottom.push_back(jittered(random, x, 85, z, 0.86));
  }
  return model;
}

const HandsetSketch::Model& HandsetSketch::model(bool tablet, bool back) {
  static const Model phoneFront = generate(false, false);
  static const Model phoneBack = generate(false, true);
  static const Model tabletFront = generate(true, false);
  static const Model tabletBack = generate(true, true);
  if (tablet) return back ? tabletBack : tabletFront;
  return back ? phoneBack : phoneFront;
}

namespace {
// At rest the device is seen turned by 0.44 radians.
double viewAngle(double t) {
  return t * pi / 180 + 0.44;
}
}  // namespace

bool HandsetSketch::showsBack(double turn) {
  return std::cos(viewAngle(std::round(turn))) < 0;
}

std::vector<QRectF> HandsetSketch::squares(bool tablet, double turn) {
  const double t = std::round(turn);
  const double angle = viewAngle(t);
  const bool back = std::cos(angle) < 0;
  // The back is drawn as the front is, as if the device had been turned over.
  const double s = back ? -std::sin(angle) : std::sin(angle);
  const double c = std::abs(std::cos(angle));
  const auto& m = model(tablet, back);

  std::vector<QRectF> out;
  out.reserve(m.shadow.size() + m.face.size() + m.side.size() + m.bottom.size());
  out.insert(out.end(), m.shadow.begin(), m.shadow.end());
  const auto project = [&](const Dot& dot, bool side) {
    // The visible edge is always the one turned towards the viewer.
    const double x = side && s < 0 ? -dot.x : dot.x;
    const double zr = s * x + c * dot.z, xr = c * x - s * dot.z;
    const double yt = 0.97 * dot.y - 0.24 * zr, zt = 0.24 * dot.y + 0.97 * zr;
    const double k = zt / 680 + 1;
    const double X = (0.987 * xr - 0.16 * yt) * k + 135, Y = (0.16 * xr + 0.987 * yt) * k + 100;
    out.emplace_back(X, Y, dot.size, dot.size);
  };
  for (const auto& dot : m.face) project(dot, false);
  for (const auto& dot : m.side) project(dot, true);
  for (const auto& dot : m.bottom) project(dot, false);
  return out;
}

QImage HandsetSketch::image(bool tablet, double turn) {
  const auto t = static_cast<long long>(std::round(turn));
  const long long key = 2 * t + (tablet ? 1 : 0);
  // The system may drop entries; they are rebuilt on demand.
  static QCache<long long, QImage> cache(8);
  if (auto* hit = cache.object(key)) return *hit;
  auto picture = sketchImage(squares(tablet, turn), size, 0.9, scale);
  if (t == 0 || t == 10 || t == 180 || t == 190) cache.insert(key, new QImage(picture));
  return picture;
}

}  // namespace brimlock::host
