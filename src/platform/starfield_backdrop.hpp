#pragma once
// The page's starfields painted and moved by the window under a see-through web view. A canvas
// change inside the page would repaint the whole page, several times a second; the window repaints
// only the small squares whose particles moved. The page makes each field's particles (on mount, on
// a resize, when its motion preference changes) and hands them over as they stand; the window moves
// them on at the page's rate with the page's rules (ui/src/components/starfield.ts).
//
// The frame text is a flat list of numbers, comma-separated (no nesting, so no depth to bound):
//   fields, then per field:
//     x, y, width, height                      (CSS pixels of the view)
//     fill kind (0 none, 1 top-to-bottom linear, 2 farthest-corner circle), centre x, centre y (0..1),
//     stops, then per stop: offset (0..1), r, g, b (0..255), alpha (0..1)
//     animated (0 or 1), canvas pixels per CSS pixel, canvas width, canvas height,
//     particles, then per particle (canvas pixels, per 60 Hz frame):
//       x, y, radius, speed x, speed y, base opacity, twinkle speed, twinkle phase, r, g, b (0..255)
#include <cairo.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brimo::platform::backdrop {

inline constexpr std::size_t kMaxFrameChars = 512 * 1024;
inline constexpr std::size_t kMaxFields = 8;
inline constexpr std::size_t kMaxStops = 8;
inline constexpr std::size_t kMaxParticles = 4096;
inline constexpr double kMaxExtent = 16384;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;
};

struct Colour {
  double r = 0, g = 0, b = 0, a = 0;  // 0..1
  bool operator==(const Colour&) const = default;
};

struct Stop {
  double offset = 0;
  Colour colour;
  bool operator==(const Stop&) const = default;
};

enum class FillKind { none = 0, linear_down = 1, radial_farthest_corner = 2 };

struct Fill {
  FillKind kind = FillKind::none;
  double centre_x = 0.5, centre_y = 0.5;
  std::vector<Stop> stops;
  bool operator==(const Fill&) const = default;
};

struct Particle {
  double x = 0, y = 0, radius = 0, vx = 0, vy = 0, base = 0, twinkle = 0, phase = 0;
  Colour colour;  // opaque; the opacity comes from base and phase
  bool operator==(const Particle&) const = default;
};

struct Field {
  double x = 0, y = 0, width = 0, height = 0;
  Fill fill;
  bool animated = false;
  double ratio = 1, canvas_width = 0, canvas_height = 0;
  std::vector<Particle> particles;
  bool operator==(const Field&) const = default;
};

// A particle as painted: CSS pixels of the view and its opacity now.
struct Dot {
  double x = 0, y = 0, radius = 0;
  Colour colour;
  bool operator==(const Dot&) const = default;
};

Dot dot(const Field& f, const Particle& p);

// The 60 Hz frames of motion that `elapsed_ms` stands for, at most kMaxCatchUpFrames (a suspended
// machine moves the field on by two seconds, not by hours).
inline constexpr double kFrameMs = 1000.0 / 60;
// The page's own redraw rate: the fastest particle moves about 2 px from one to the next.
inline constexpr unsigned kRedrawIntervalMs = 250;
inline constexpr int kMaxCatchUpFrames = 120;
int frames_in(double elapsed_ms);

// Moves an animated field on by `frames` frames: each particle moves and twinkles; one above the top
// by more than 2 comes back 2 below the bottom at a random place across (`random` gives [0, 1)); one
// beyond a side by more than 2 comes back at the other side.
void step(Field& f, int frames, const std::function<double()>& random);

using Frame = std::vector<Field>;

// Reads one frame; a text that is too long, malformed, out of range or with numbers left over is an
// error and changes nothing.
std::expected<Frame, std::string> parse_frame(std::string_view text);

// A field handed over again with the same canvas and number of particles is the one the window has
// been moving (the page makes new particles only for a new size): it keeps the particles where the
// window moved them, and takes the rest (box, fill, motion) from the page.
void keep_motion(const Frame& before, Frame& after);

// The pixels a dot covers, with one of margin for antialiasing.
Rect dot_box(const Dot& d);
Rect field_box(const Field& f);

// What to repaint going from one frame to the next: a field whose box, fill or particle count changed
// is repainted whole (with the box it had); otherwise each moved or changed particle's old and new
// squares, as one rectangle where they touch.
std::vector<Rect> damage(const Frame& before, const Frame& after);

// Paints the frame's fields (fills, then particles, each clipped to its field) over what the context
// holds. The caller has painted the window's own background.
void paint(cairo_t* cr, const Frame& frame);

}  // namespace brimo::platform::backdrop
