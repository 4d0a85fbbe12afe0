/*
 * Turns a comma-separated list of numbers into star fields, moves their particles and draws them
 * with cairo. parse_frame rejects the whole text on the first number out of range, so later steps
 * can work on bounded values. Between paints, step advances the particles and damage compares two
 * frames to find the rectangles to redraw. dot is the shared mapping from particle to screen, so
 * the damaged boxes and the painted discs agree.
 */
#include "platform/starfield_backdrop.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace brimo::platform::backdrop {

namespace {

// Numbers in order from the frame text.
class Reader {
 public:
  // Keeps pointers into `text`, which must outlive the reader.
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // On success the cursor stands at the next number or at the end. from_chars ignores the locale
  // and accepts "inf" and "nan", hence the finite check.
  bool number(double& out) {
    if (p_ == end_) return false;
    auto [next, ec] = std::from_chars(p_, end_, out);
    if (ec != std::errc() || !std::isfinite(out)) return false;
    p_ = next;
    if (p_ != end_) {
      if (*p_ != ',') return false;
      ++p_;
      if (p_ == end_) return false;  // a trailing comma
    }
    return true;
  }
  bool in(double& out, double lo, double hi) { return number(out) && out >= lo && out <= hi; }
  // The range is checked before the cast, and a fraction such as 2.5 is refused, so the result is
  // fit for sizing a vector.
  bool count(std::size_t& out, std::size_t max) {
    double v;
    if (!in(v, 0, static_cast<double>(max)) || v != std::floor(v)) return false;
    out = static_cast<std::size_t>(v);
    return true;
  }
  bool done() const { return p_ == end_; }

 private:
  const char* p_;
  const char* end_;
};

bool read_rgb(Reader& in, Colour& c) {
  double r, g, b;
  if (!in.in(r, 0, 255) || !in.in(g, 0, 255) || !in.in(b, 0, 255)) return false;
  c.r = r / 255;
  c.g = g / 255;
  c.b = b / 255;
  c.a = 1;
  return true;
}

bool read_colour(Reader& in, Colour& c) { return read_rgb(in, c) && in.in(c.a, 0, 1); }

// Reads in the exact order the text is written; a number added or moved here shifts the meaning of
// those that follow. Both counts are limited before their resize, so a short text cannot ask for a
// huge allocation.
bool read_field(Reader& in, Field& f) {
  if (!in.in(f.x, -kMaxExtent, kMaxExtent) || !in.in(f.y, -kMaxExtent, kMaxExtent) ||
      !in.in(f.width, 0, kMaxExtent) || !in.in(f.height, 0, kMaxExtent))
    return false;
  double kind;
  if (!in.in(kind, 0, 2) || kind != std::floor(kind)) return false;
  f.fill.kind = static_cast<FillKind>(static_cast<int>(kind));
  std::size_t stops;
  if (!in.in(f.fill.centre_x, 0, 1) || !in.in(f.fill.centre_y, 0, 1) || !in.count(stops, kMaxStops))
    return false;
  f.fill.stops.resize(stops);
  for (Stop& s : f.fill.stops)
    if (!in.in(s.offset, 0, 1) || !read_colour(in, s.colour)) return false;
  double animated;
  if (!in.in(animated, 0, 1) || animated != std::floor(animated)) return false;
  f.animated = animated == 1;
  // The lower bound on the ratio keeps the 1 / ratio in dot finite.
  if (!in.in(f.ratio, 0.1, 4) || !in.in(f.canvas_width, 0, 4 * kMaxExtent) ||
      !in.in(f.canvas_height, 0, 4 * kMaxExtent))
    return false;
  std::size_t particles;
  if (!in.count(particles, kMaxParticles)) return false;
  f.particles.resize(particles);
  const double reach = 4 * kMaxExtent + 8;
  for (Particle& p : f.particles) {
    if (!in.in(p.x, -reach, reach) || !in.in(p.y, -reach, reach) || !in.in(p.radius, 0, 64) ||
        !in.in(p.vx, -16, 16) || !in.in(p.vy, -16, 16) || !in.in(p.base, 0, 1) || !in.in(p.twinkle, -1, 1) ||
        !in.in(p.phase, -1e9, 1e9) || !read_rgb(in, p.colour))
      return false;
  }
  return true;
}

// An empty rectangle adds nothing; without these checks its origin would stretch the union.
Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Inclusive comparisons: boxes that merely share an edge count as touching.
bool touch(const Rect& a, const Rect& b) {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

void set_colour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

std::expected<Frame, std::string> parse_frame(std::string_view text) {
  if (text.size() > kMaxFrameChars) return std::unexpected("starfield frame: larger than the limit");
  Reader in(text);
  std::size_t fields;
  if (!in.count(fields, kMaxFields)) return std::unexpected("starfield frame: no field count");
  Frame frame(fields);
  for (Field& f : frame)
    if (!read_field(in, f)) return std::unexpected("starfield frame: a field cannot be read");
  // Leftover numbers mean the counts and the data disagree, so the frame is refused instead of
  // partly used.
  if (!in.done()) return std::unexpected("starfield frame: numbers after the last field");
  return frame;
}

// Particles live in canvas pixels and fields in view units: with ratio 2, a particle at x 100
// lands 50 from the field's left edge, with half its radius.
Dot dot(const Field& f, const Particle& p) {
  double k = 1 / f.ratio;
  // The sine is mapped to 0..1, so the twinkle swings between 55% and 100% of the base opacity: a
  // base of 0.8 moves between 0.44 and 0.8.
  double opacity = f.animated ? p.base * (0.55 + 0.45 * (std::sin(p.phase) + 1) / 2) : p.base;
  Colour c = p.colour;
  c.a = opacity;
  return {f.x + p.x * k, f.y + p.y * k, p.radius * k, c};
}

int frames_in(double elapsed_ms) {
  // The negated comparison also sends NaN to 0, and the cap below applies before the cast to int.
  if (!(elapsed_ms > 0)) return 0;
  return static_cast<int>(std::min<double>(kMaxCatchUpFrames, std::round(elapsed_ms / kFrameMs)));
}

// Advances by whole frames, so a late tick is made up by passing a larger count; a field that is
// not animated stays untouched.
void step(Field& f, int frames, const std::function<double()>& random) {
  if (!f.animated) return;
  for (int i = 0; i < frames; ++i)
    for (Particle& p : f.particles) {
      p.x += p.vx;
      p.y += p.vy;
      p.phase += p.twinkle;
      // A star that leaves by the top comes back below the bottom edge in a new random column; the
      // margin of 2 keeps the jump outside the canvas.
      if (p.y < -2) {
        p.y = f.canvas_height + 2;
        p.x = random() * f.canvas_width;
      }
      if (p.x < -2)
        p.x = f.canvas_width + 2;
      else if (p.x > f.canvas_width + 2)
        p.x = -2;
    }
}

// Carries moving stars over into a newly parsed frame so they do not jump back to the sent
// positions. Fields are paired by index, and the particles are copied whole, colours included,
// only if canvas size, ratio and particle count all match.
void keep_motion(const Frame& before, Frame& after) {
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    const Field& was = before[i];
    Field& now = after[i];
    if (was.canvas_width == now.canvas_width && was.canvas_height == now.canvas_height &&
        was.ratio == now.ratio && was.particles.size() == now.particles.size())
      now.particles = was.particles;
  }
}

// Rounds outward with one extra unit for the antialiased rim: x 10.4 with radius 1.5 spans 7.9 to
// 12.9, so the box runs from 7 to 13.
Rect dot_box(const Dot& p) {
  double reach = p.radius + 1;
  int x0 = static_cast<int>(std::floor(p.x - reach)), y0 = static_cast<int>(std::floor(p.y - reach));
  int x1 = static_cast<int>(std::ceil(p.x + reach)), y1 = static_cast<int>(std::ceil(p.y + reach));
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect field_box(const Field& f) {
  int x0 = static_cast<int>(std::floor(f.x)), y0 = static_cast<int>(std::floor(f.y));
  int x1 = static_cast<int>(std::ceil(f.x + f.width)), y1 = static_cast<int>(std::ceil(f.y + f.height));
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<Rect> damage(const Frame& before, const Frame& after) {
  std::vector<Rect> out;
  auto add = [&out](const Rect& r) {
    if (!r.empty()) out.push_back(r);
  };
  std::size_t n = std::max(before.size(), after.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Field* a = i < before.size() ? &before[i] : nullptr;
    const Field* b = i < after.size() ? &after[i] : nullptr;
    // A change of place, fill, ratio or star count affects the whole field, so both its old and
    // new boxes are redrawn; a field present in one frame only adds its single box.
    if (!a || !b || a->x != b->x || a->y != b->y || a->width != b->width || a->height != b->height ||
        a->fill != b->fill || a->ratio != b->ratio || a->particles.size() != b->particles.size()) {
      if (a) add(field_box(*a));
      if (b) add(field_box(*b));
      continue;
    }
    for (std::size_t k = 0; k < a->particles.size(); ++k) {
      Dot was = dot(*a, a->particles[k]), now = dot(*b, b->particles[k]);
      if (was == now) continue;
      Rect old_box = dot_box(was), new_box = dot_box(now);
      // Small moves give one merged box. A star that wrapped to the far side gets two, since their
      // union would cover nearly the whole field.
      if (touch(old_box, new_box)) {
        add(unite(old_box, new_box));
      } else {
        add(old_box);
        add(new_box);
      }
    }
  }
  return out;
}

void paint(cairo_t* cr, const Frame& frame) {
  for (const Field& f : frame) {
    if (f.width <= 0 || f.height <= 0) continue;
    cairo_save(cr);
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_clip(cr);
    if (f.fill.kind != FillKind::none && !f.fill.stops.empty()) {
      cairo_pattern_t* pattern;
      if (f.fill.kind == FillKind::linear_down) {
        pattern = cairo_pattern_create_linear(f.x, f.y, f.x, f.y + f.height);
      } else {
        double cx = f.fill.centre_x * f.width, cy = f.fill.centre_y * f.height;
        // The radius reaches the farthest corner: a centre at 0.25 of a width of 400 gives cx 100
        // and rx 300.
        double rx = std::max(cx, f.width - cx), ry = std::max(cy, f.height - cy);
        pattern = cairo_pattern_create_radial(f.x + cx, f.y + cy, 0, f.x + cx, f.y + cy, std::hypot(rx, ry));
      }
      for (const Stop& s : f.fill.stops)
        cairo_pattern_add_color_stop_rgba(pattern, s.offset, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
      cairo_set_source(cr, pattern);
      cairo_paint(cr);
      cairo_pattern_destroy(pattern);
    }
    double x1, y1, x2, y2;
    // The clip is the field cut by whatever clip the caller had set, so a repaint of a small
    // damaged area skips the stars outside it.
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    for (const Particle& particle : f.particles) {
      Dot p = dot(f, particle);
      double reach = p.radius + 1;
      if (p.x + reach < x1 || p.x - reach > x2 || p.y + reach < y1 || p.y - reach > y2) continue;
      set_colour(cr, p.colour);
      // cairo_arc draws a line from any current point, so each disc starts on an empty path.
      cairo_new_path(cr);
      cairo_arc(cr, p.x, p.y, p.radius, 0, 2 * std::numbers::pi);
      cairo_fill(cr);
    }
    // Undoes this field's clip, which would otherwise narrow the next field's.
    cairo_restore(cr);
  }
}

}  // namespace brimo::platform::backdrop
