#pragma once
// The page's starfields painted by the window under a see-through web view. The page still moves and
// draws its particles; each tick it hands the host the fields' boxes, the backgrounds under them and
// the particles as they were drawn, and the window repaints only the small squares that changed. A
// canvas change inside the page would repaint the whole page; these squares cost next to nothing.
//
// The frame text is a flat list of numbers, comma-separated (no nesting, so no depth to bound):
//   fields, then per field:
//     x, y, width, height                      (CSS pixels of the view)
//     fill kind (0 none, 1 top-to-bottom linear, 2 farthest-corner circle), centre x, centre y (0..1),
//     stops, then per stop: offset (0..1), r, g, b (0..255), alpha (0..1)
//     particles, then per particle: x, y, radius (CSS pixels), r, g, b (0..255), alpha (0..1)
#include <cairo.h>

#include <cstddef>
#include <expected>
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
  double x = 0, y = 0, radius = 0;
  Colour colour;
  bool operator==(const Particle&) const = default;
};

struct Field {
  double x = 0, y = 0, width = 0, height = 0;
  Fill fill;
  std::vector<Particle> particles;
  bool operator==(const Field&) const = default;
};

using Frame = std::vector<Field>;

// Reads one frame; a text that is too long, malformed, out of range or with numbers left over is an
// error and changes nothing.
std::expected<Frame, std::string> parse_frame(std::string_view text);

// The device squares a particle covers, with a pixel of margin for antialiasing.
Rect particle_box(const Particle& p);
Rect field_box(const Field& f);

// What to repaint going from one frame to the next: a field whose box, fill or particle count changed
// is repainted whole (with the box it had); otherwise each moved or changed particle's old and new
// squares, as one rectangle where they touch.
std::vector<Rect> damage(const Frame& before, const Frame& after);

// Paints the frame's fields (fills, then particles, each clipped to its field) over what the context
// holds. The caller has painted the window's own background.
void paint(cairo_t* cr, const Frame& frame);

}  // namespace brimo::platform::backdrop
