#include "host/onboarding/MacSampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace brimlock::host {

namespace {

// Single precision throughout. pi is the float just below it (3.1415925,
// 0x40490fda), not the nearest one: the portrait was drawn with that value.
constexpr float pi = 3.1415925f;
static_assert(std::bit_cast<std::uint32_t>(pi) == 0x40490fdau);

// The signed distance to a rounded box of half size (hx, hy) and corner radius r.
float bd(float p, float q, float hx, float hy, float r) {
  const float u = std::fabs(p) - hx + r, v = std::fabs(q) - hy + r;
  if (u > 0 && v > 0) return std::sqrt(u * u + v * v) - r;
  return std::max(u, v) - r;
}

// A stratified cell: the position of draw `a` in column `i` of `count` over `length`.
float cell(float a, int i, int count, float length) {
  return length * ((a + static_cast<float>(i)) / static_cast<float>(count) - 0.5f);
}

int columns(float length) {
  return static_cast<int>(std::ceil(length / 0.78f));
}

}  // namespace

MacSampler::MacSampler(std::optional<QPainterPath> logo) : logo_(std::move(logo)) {
  points_.reserve(52000);
  if (logo_) logo_->setFillRule(Qt::WindingFill);
}

void MacSampler::keep(float x, float y, float z, float probability) {
  if (!(draw() < probability)) return;
  const float w = draw();
  points_.push_back({x, y, z, w});
}

// An elliptical floor shadow whose axes come out horizontal and vertical after projection.
void MacSampler::floor(float A, float B, float C) {
  for (int i = 0; i < 1400; ++i) {
    const float angle = 2 * pi * draw();
    const float rho = std::sqrt(draw());
    if (!(draw() < 1 - rho * rho)) continue;
    const float w = draw();
    const float px = 0.5f * A * rho * std::cos(angle);
    const float pz = 0.5f * B * rho * std::sin(angle) + C;
    points_.push_back({0.38941833f * pz + 0.921061f * px, floorY, 0.921061f * pz - 0.38941833f * px, w});
  }
}

const std::vector<MacSampler::Point>& MacSampler::sample(MacKind kind) {
  switch (kind) {
    case MacKind::notebook: notebook(); break;
    case MacKind::allInOne: upright(true); break;
    case MacKind::mini: box(false); break;
    case MacKind::studio: box(true); break;
    case MacKind::display:
    case MacKind::automatic: upright(false); break;
  }
  return points_;
}

// The open notebook: the keyboard deck horizontal at y = 48, the lid leaning back.
void MacSampler::notebook() {
  // The deck, with its keys, trackpad and speaker grilles.
  for (int r = 0; r < 203; ++r)
    for (int i = 0; i < 303; ++i) {
      const float x = cell(draw(), i, 303, 236);
      const float z = cell(draw(), r, 203, 158);
      const float deck = bd(x, z, 118, 79, 12);
      if (deck > 0) continue;
      float p;
      if (std::fabs(x) < 98 && z > -69 && z < 1) {
        const bool spaceBar = z > -10 && std::fabs(x) < 41;
        const bool gap = std::fmod(z + 69, 11.666667f) <= 2.5f || (!spaceBar && std::fmod(x + 98, 14.0f) <= 2.4f);
        p = gap ? 0.01f : 0.66f;
      } else {
        const float t = bd(x, z - 37, 50.5f, 29, 4);
        if (t < -1)
          p = 0.045f;
        else if (deck > -1.4f || std::fabs(t) < 0.95f)
          p = 1;
        else
          p = 0.16f;
        if (std::fabs(std::fabs(x) - 106) < 4 && std::fabs(z + 34) < 35) p = 0.62f;
      }
      keep(x, 48, z, p);
    }
  // The front edge, with the thumb recess.
  for (int n = 0; n < 9; ++n)
    for (int i = 0; i < 303; ++i) {
      const float x = cell(draw(), i, 303, 236);
      const float d = cell(draw(), n, 9, 7);
      const float p = d < 0 && std::fabs(x) < 24 ? 0.04f : d > 2 ? 1.0f : 0.45f;
      const float round = std::max(std::fabs(x) - 106, 0.0f);
      keep(x, d + 51.5f, 67 + std::sqrt(std::max(144 - round * round, 0.0f)), p);
    }
  // The base's right side, with two ports left empty.
  for (int n = 0; n < 9; ++n)
    for (int i = 0; i < 172; ++i) {
      const float z = cell(draw(), i, 172, 134);
      const float d = cell(draw(), n, 9, 7);
      if (std::fabs(d) < 1.8f && (std::fabs(z + 48) < 9 || std::fabs(z + 20) < 6)) continue;
      keep(118, d + 51.5f, z, 0.36f);
    }
  // The lid: bezel, camera notch, and two soft bands across the screen.
  for (int r = 0; r < 186; ++r)
    for (int i = 0; i < 303; ++i) {
      const float x = cell(draw(), i, 303, 236);
      const float f = cell(draw(), r, 186, 145);
      const float l = bd(x, f, 118, 72.5f, 9);
      if (l > 0) continue;
      if (bd(x, f + 68.5f, 17.5f, 5.5f, 3) < 0) continue;
      const float y = f - 24.5f, h = 72.5f - f;
      float p;
      if (l > -4 || h < 8) {
        p = l > -1.5f || std::fabs(h - 8) < 1 ? 1.0f : 0.62f;
      } else {
        const float L = x / 236 + 0.5f, m = (f + 72.5f) / 145;
        const float A = m - 0.51f - 0.21f * std::sin(5 * L + 0.3f);
        const float B = m - 0.48f + 0.24f * std::sin(3.6f * L + 1.7f);
        const float C = 0.62f * std::exp(-80 * A * A) + 0.035f + 0.38f * std::exp(-160 * B * B);
        p = l > -6 || h < 10 ? 0.12f * C : C;
      }
      keep(x, y, -76 - 0.19f * h, p);
    }
  // The lid's right edge, top edge and top-right corner.
  for (int n = 0; n < 163; ++n)
    for (int i = 0; i < 6; ++i) {
      const float a = draw(), b = draw();
      if (!(draw() < 0.36f)) continue;
      const float o = cell(b, n, 163, 127) - 24.5f;
      const float w = draw();
      points_.push_back({118, o, cell(a, i, 6, 4) - 76 - 0.19f * (48 - o) - 2, w});
    }
  for (int n = 0; n < 6; ++n)
    for (int i = 0; i < 280; ++i) {
      const float a = draw(), b = draw();
      if (!(draw() < 0.52f)) continue;
      const float w = draw();
      points_.push_back({cell(a, i, 280, 218), -97, cell(b, n, 6, 4) - 105.55f, w});
    }
  for (int n = 0; n < 6; ++n)
    for (int i = 0; i < 19; ++i) {
      const float angle = (pi / 2) * ((draw() + static_cast<float>(i)) / 19 - 0.5f) + pi / 4;
      const float b = draw();
      if (!(draw() < 0.45f)) continue;
      const float y = -88 - 9 * std::cos(angle);
      const float w = draw();
      points_.push_back({109 + 9 * std::sin(angle), y, cell(b, n, 6, 4) - 76 - 0.19f * (48 - y) - 2, w});
    }
  floor(300, 75, 12);
}

// The all-in-one, or the display, upright on its stand.
void MacSampler::upright(bool allInOne) {
  const float lw = allInOne ? 244 : 258, ph = allInOne ? 159 : 148, y0 = allInOne ? 52 : 40;
  const float chin = allInOne ? 20 : 5, sw = allInOne ? 56 : 37, fw = allInOne ? 65 : 85;
  const float top = y0 - ph;

  const int faceColumns = columns(lw), faceRows = columns(ph);
  for (int r = 0; r < faceRows; ++r)
    for (int i = 0; i < faceColumns; ++i) {
      const float x = cell(draw(), i, faceColumns, lw);
      const float e = cell(draw(), r, faceRows, ph);
      const float K = bd(x, e, lw / 2, ph / 2, 6);
      if (K > 0) continue;
      const float hb = ph / 2 - e, y = y0 + e - ph / 2;
      float p;
      if (-K < 5 || hb < chin) {
        p = K > -1.5f || std::fabs(hb - chin) < 1 ? 1.0f : 0.62f;
      } else {
        const float L = (e + ph / 2) / ph, H = x / lw + 0.5f;
        float f, g;
        if (allInOne) {
          f = H - 0.46f - 0.28f * std::cos(4 * L + 0.65f);
          g = H - 0.68f - 0.19f * std::cos(4 * L + 1.75f);
        } else {
          f = L - 0.71f + 0.24f * std::sin(3.2f * H + 0.45f);
          g = L - 0.62f + 0.35f * std::sin(3.2f * H - 0.7f);
        }
        const float N = 0.62f * std::exp(-80 * f * f) + 0.035f + 0.38f * std::exp(-160 * g * g);
        p = -K < 7 || hb < chin + 2 ? 0.12f * N : N;
      }
      keep(x, y, 2, p);
    }
  // The right edge, the top edge and the top-right corner.
  const int sideRows = columns(ph - 12);
  for (int i = 0; i < sideRows; ++i)
    for (int j = 0; j < 9; ++j) {
      const float a = draw(), b = draw();
      if (!(draw() < 0.36f)) continue;
      const float w = draw();
      points_.push_back({lw / 2, y0 + cell(b, i, sideRows, ph - 12) - ph / 2, cell(a, j, 9, 7) - 1.5f, w});
    }
  const int topColumns = columns(lw - 12);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < topColumns; ++j) {
      const float a = draw(), b = draw();
      if (!(draw() < 0.52f)) continue;
      const float w = draw();
      points_.push_back({cell(a, j, topColumns, lw - 12), top, cell(b, i, 9, 7) - 1.5f, w});
    }
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 13; ++j) {
      const float angle = (pi / 2) * ((draw() + static_cast<float>(j)) / 13 - 0.5f) + pi / 4;
      const float b = draw();
      if (!(draw() < 0.45f)) continue;
      const float w = draw();
      points_.push_back({lw / 2 - 6 + 6 * std::sin(angle), top + 6 - 6 * std::cos(angle), cell(b, i, 9, 7) - 1.5f, w});
    }
  // The stand, solid at its sides, and its foot.
  const float reach = 84 - y0;
  const int standColumns = columns(sw), standRows = columns(reach);
  for (int i = 0; i < standRows; ++i)
    for (int j = 0; j < standColumns; ++j) {
      const float x = cell(draw(), j, standColumns, sw);
      const float k = cell(draw(), i, standRows, reach) / reach + 0.5f;  // 0 at the panel, 1 at the floor
      const float p = std::fabs(x) > sw / 2 - 1.6f ? 1.0f : 0.16f + 0.32f * k;
      if (!(draw() < p)) continue;
      const float w = draw();
      points_.push_back({x, y0 + reach * k, -7 - 16 * k, w});
    }
  const int footColumns = columns(fw);
  for (int r = 0; r < 71; ++r)
    for (int i = 0; i < footColumns; ++i) {
      const float x = cell(draw(), i, footColumns, fw);
      const float z = cell(draw(), r, 71, 55);
      const float distance = bd(x, z, fw / 2, 27.5f, 4);
      if (distance > 0) continue;
      keep(x, 84, z, distance > -1.6f ? 1.0f : 0.34f);
    }
  floor(165, 47, 19);
}

// The mini or the studio: a rounded square box with its ports on the front.
void MacSampler::box(bool studio) {
  const float bh = studio ? 95 : 58, c = studio ? 212 : 168, e = studio ? 27 : 32;
  const float py = studio ? 15.2f : 2, lightX = studio ? 64 : 19;
  const float diff = c / 2 - e, q = e * pi / 2, g = 4 * diff + 2 * q;
  const float yt = -11 - bh / 2;

  // The top, with the logo left empty when there is one.
  const int topCells = columns(c);
  for (int r = 0; r < topCells; ++r)
    for (int i = 0; i < topCells; ++i) {
      const float x = cell(draw(), i, topCells, c);
      const float z = cell(draw(), r, topCells, c);
      const float D = bd(x, z, c / 2, c / 2, e);
      if (D > 0) continue;
      if (std::fabs(x) < 0.16f * c && std::fabs(z) < 0.16f * c && logo_ &&
          logo_->contains(QPointF(x / (0.32f * c), z / (0.32f * c))))
        continue;
      keep(x, yt, z, D > -1.7f ? 1.0f : 0.26f + 0.13f * (x - z) / c);
    }
  // The visible half of the outline, from the front-left corner round to the back-right one.
  const int sideRows = columns(bh), sideColumns = columns(g);
  for (int K = 0; K < sideRows; ++K)
    for (int i = 0; i < sideColumns; ++i) {
      const float s = g / 2 + cell(draw(), i, sideColumns, g) - 1.17f * e;
      const float v = cell(draw(), K, sideRows, bh);
      const float dp = bh / 2 + v;  // 0 at the top, bh at the bottom
      float angle, x, z;
      if (s < 0) {
        angle = s / e;
        x = e * std::sin(angle) - diff;
        z = diff + e * std::cos(angle);
      } else if (s < 2 * diff) {
        angle = 0;
        x = s - diff;
        z = c / 2;
      } else if (s < q + 2 * diff) {
        angle = (s - 2 * diff) / e;
        x = diff + e * std::sin(angle);
        z = diff + e * std::cos(angle);
      } else if (s < q + 4 * diff) {
        angle = pi / 2;
        x = c / 2;
        z = q + 3 * diff - s;
      } else {
        angle = (s - 4 * diff) / e;
        x = diff + e * std::sin(angle);
        z = e * std::cos(angle) - diff;
      }
      float p = 0.37f - 0.22f * std::sin(angle) + 0.35f * std::exp(-18 * (angle - 0.56f) * (angle - 0.56f));
      const bool edge = std::min(dp, bh - dp)<1.5f, low = dp> bh - 4;
      if (angle != 0) {
        if (edge)
          p = 0.95f;
        else if (low)
          p *= 0.42f;
      } else {
        const float vy = std::fabs(v - py);
        const float slots = bd(vy, std::fabs(std::fabs(x + 0.195f * c) - 10), 2.9f, 6.5f, 2.9f);
        const float socket = studio ? bd(vy, std::fabs(x - 27), 2.4f, 19, 2.4f) : bd(vy, std::fabs(x - 39), 4, 4, 4);
        const float mn = std::min(slots, socket);
        if (mn <= 0) continue;
        const float lv = bd(vy, std::fabs(x - lightX), 2, 2, 2);
        if (lv < 2.8f) {
          if (edge)
            p = 0.95f;
          else
            p = (lv <= 0 ? 1.0f : 0.0f) * (low ? 0.42f : 1.0f);
        } else {
          if (mn < 1.4f) p = 1;
          if (edge)
            p = 0.95f;
          else if (low)
            p *= 0.42f;
        }
      }
      if (!(draw() < p)) continue;
      const float w = draw();
      points_.push_back({x, yt + dp, z, w});
    }
  // The recessed foot below the box.
  const int ringColumns = static_cast<int>(std::ceil(0.78f * c / 0.78f));
  for (int n = 0; n < 11; ++n)
    for (int i = 0; i < ringColumns; ++i) {
      const float t = cell(draw(), i, ringColumns, 0.78f * c);
      const float k = cell(draw(), n, 11, 8);
      const float reach = std::fabs(t) / (0.39f * c);
      const float z = c / 2 - 9 - k / 2 - 4 * (reach * reach * reach * reach);
      if (!((c / 2 - z) * 0.34f < k + 4)) continue;
      keep(t, bh / 2 - 11 + k + 4, z, k > 2.6f ? 0.8f : 0.14f);
    }
  floor(1.25f * c, 40, studio ? 7 : -65);
}

std::vector<QRectF> MacSampler::squares(const std::vector<Point>& points) {
  std::vector<QRectF> out;
  out.reserve(points.size());
  for (const auto& point : points) {
    // Floor points are drawn smaller.
    const float side = (point.y == floorY ? 0.56f : 1.0f) * (0.65f * point.w + 0.68f);
    // A turn of 0.4 radians about the vertical axis, then a tilt of 0.33 radians.
    const float X = 0.921061f * point.x - 0.38941833f * point.z;
    const float zr = 0.921061f * point.z + 0.38941833f * point.x;
    const float Y = 0.94604236f * point.y + 0.32404304f * zr;
    out.emplace_back(1.06f * X + 198 - side / 2, 1.06f * Y + 159 - side / 2, side, side);
  }
  return out;
}

}  // namespace brimlock::host
