/*
 * Checks the chain from the text of a frame to pixels: a comma-separated string is parsed into
 * fields with fills and particles, two frames are compared to find the rectangles to repaint,
 * animated fields are stepped, and a frame is painted with cairo. The helpers build that text, so
 * the tests go through the parser instead of filling the structures by hand. Particle positions
 * are canvas pixels relative to their field, while repaint rectangles and painted dots are in page
 * coordinates.
 */
#include "platform/starfield_backdrop.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brimo {
namespace {

using namespace platform::backdrop;

// One field at (10, 20), 100 × 50 CSS pixels, a two-stop linear fill, animated, canvas pixels one to
// one, and the given particles ("x,y,radius,vx,vy,base,twinkle,phase,R,G,B" each).
std::string one_field(const std::string& particles, int count, const std::string& motion = "1,1,100,50") {
  // After the field count and the box come the fill and its stops: the 2 before "0,20,26,42,1"
  // counts the stops, and each stop is an offset, R, G, B and an opacity. `motion` is the animated
  // flag, canvas pixels per CSS pixel, and canvas width and height. `count` is written as given,
  // so a test can make it disagree with the particles that follow.
  return "1,10,20,100,50,1,0.5,0.5,2,0,20,26,42,1,1,8,10,15,1," + motion + "," + std::to_string(count) +
         (particles.empty() ? "" : "," + particles);
}

// A still particle at (x, y) with radius 1 and base opacity `base`, twinkle phase `phase`.
std::string at(double x, double y, double base = 0.4, double phase = 0) {
  // The vy of -0.1 has no effect on parsing or damage; it shows only once step() runs on an
  // animated field.
  return std::to_string(x) + "," + std::to_string(y) + ",1,0,-0.1," + std::to_string(base) + ",0.01," +
         std::to_string(phase) + ",255,255,255";
}

TEST(StarfieldBackdrop, ReadsAFrameOfFieldsFillsAndParticles) {
  auto frame = parse_frame(one_field("15,25,1.5,0.02,-0.1,0.4,0.01,0,255,63,127", 1, "0,2,200,100"));
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_EQ(frame->size(), 1u);
  const Field& f = (*frame)[0];
  EXPECT_EQ(field_box(f), (Rect{10, 20, 100, 50}));
  EXPECT_EQ(f.fill.kind, FillKind::linear_down);
  ASSERT_EQ(f.fill.stops.size(), 2u);
  EXPECT_DOUBLE_EQ(f.fill.stops[0].colour.g, 26 / 255.0);
  EXPECT_FALSE(f.animated);
  ASSERT_EQ(f.particles.size(), 1u);
  // Canvas pixels at two per CSS pixel; a still field shows the base opacity.
  Dot d = dot(f, f.particles[0]);
  // The particle's canvas position 15 at two canvas pixels per CSS pixel is 7.5 CSS pixels, added
  // to the field's left edge at 10. The radius is scaled the same way, 1.5 to 0.75.
  EXPECT_DOUBLE_EQ(d.x, 10 + 7.5);
  EXPECT_DOUBLE_EQ(d.radius, 0.75);
  EXPECT_DOUBLE_EQ(d.colour.r, 1.0);
  EXPECT_DOUBLE_EQ(d.colour.a, 0.4);
  auto none = parse_frame("0");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(StarfieldBackdrop, RefusesFramesThatCannotBeRead) {
  // The unchanged frame must parse first, otherwise the refusals built from it below would prove
  // nothing about the change each one makes.
  const std::string ok = one_field(at(15, 25), 1);
  ASSERT_TRUE(parse_frame(ok));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {ok + ",", "a trailing comma"},
      {ok + ",7", "numbers after the last field"},
      {one_field("15,25,1,0,-0.1,0.4,0.01,0,255,63", 1), "a particle cut short"},
      {one_field("15,25,1,0,-0.1,0.4,0.01,0,256,63,127", 1), "a colour above 255"},
      {one_field("15,25,1,0,-0.1,1.5,0.01,0,255,63,127", 1), "an opacity above 1"},
      {one_field("nan,25,1,0,-0.1,0.4,0.01,0,255,63,127", 1), "not a number"},
      {one_field("1e999,25,1,0,-0.1,0.4,0.01,0,255,63,127", 1), "an infinite position"},
      {one_field(at(15, 25), 1, "2,1,100,50"), "animated neither on nor off"},
      {one_field(at(15, 25), 1, "1,0,100,50"), "no canvas pixels per CSS pixel"},
      {one_field("", static_cast<int>(kMaxParticles) + 1), "more particles than allowed"},
      {"1.5", "a fractional count"},
      {"9", "more fields than allowed"},
      {"1,10,20,100,50,3,0.5,0.5,0,1,1,100,50,0", "an unknown fill"},
      {"1, 10,20,100,50,0,0.5,0.5,0,1,1,100,50,0", "a space"},
      {std::string(kMaxFrameChars + 1, '0'), "longer than the limit"},
  };
  for (const auto& [text, why] : cases) EXPECT_FALSE(parse_frame(text)) << why;
}

// Uses EXPECT because gtest's ASSERT macros can only be used in functions that return void.
Frame frame_of(const std::string& text) {
  auto f = parse_frame(text);
  EXPECT_TRUE(f) << text;
  return f ? *f : Frame{};
}

TEST(StarfieldBackdrop, RepaintsOnlyWhatChangedBetweenTwoFrames) {
  // Each variant differs from `still` in one respect: a one-pixel move, a jump from y 5 to 52, a
  // phase, the particle count, or the field's own place.
  const Frame still = frame_of(one_field(at(5, 5) + "," + at(50, 20), 2));
  const Frame drifted = frame_of(one_field(at(5, 4) + "," + at(50, 20), 2));
  const Frame wrapped = frame_of(one_field(at(5, 52) + "," + at(50, 20), 2));
  const Frame twinkled = frame_of(one_field(at(5, 5) + "," + at(50, 20, 0.4, 1.5), 2));
  const Frame fewer = frame_of(one_field(at(5, 5), 1));
  const Frame moved = frame_of("1,20,20,100,50,1,0.5,0.5,2,0,20,26,42,1,1,8,10,15,1,1,1,100,50,0");
  const Rect first = dot_box(dot(still[0], still[0].particles[0]));
  const Rect field = field_box(still[0]);

  EXPECT_TRUE(damage(still, still).empty());
  // The particle went up by one pixel, so the joined rectangle starts one pixel higher and is one
  // pixel taller; its x and width stay.
  EXPECT_EQ(damage(still, drifted),
            (std::vector<Rect>{{first.x, first.y - 1, first.width, first.height + 1}}))
      << "a small move: old and new squares as one";
  EXPECT_EQ(damage(still, wrapped),
            (std::vector<Rect>{first, dot_box(dot(wrapped[0], wrapped[0].particles[0]))}))
      << "a particle that wrapped around: two squares, not the strip between";
  // Only the second particle's phase differs. That changes its opacity but not its place, so one
  // square is enough.
  EXPECT_EQ(damage(still, twinkled), (std::vector<Rect>{dot_box(dot(still[0], still[0].particles[1]))}));
  // A different particle count gives up on comparing particle by particle: the whole field is
  // repainted, listed once for the old frame and once for the new, even though both boxes are
  // equal here.
  EXPECT_EQ(damage(still, fewer), (std::vector<Rect>{field, field}));
  EXPECT_EQ(damage(still, moved), (std::vector<Rect>{field, field_box(moved[0])}));
  EXPECT_EQ(damage(still, Frame{}), (std::vector<Rect>{field})) << "a field that went";
  EXPECT_EQ(damage(Frame{}, still), (std::vector<Rect>{field})) << "a field that came";
}

// The page's rules (ui/src/components/starfield.ts): move, twinkle, wrap at 2 beyond an edge.
TEST(StarfieldBackdrop, MovesAnimatedFieldsByThePagesRules) {
  // Each particle starts just inside the limit of 2 and crosses it in a single step: -1.95 - 0.1 =
  // -2.05 at the top, -1.99 - 0.02 = -2.01 at the left, and 101.99 + 0.02 = 102.01 at the right of
  // a canvas 100 wide.
  Frame frame =
      frame_of(one_field("50,-1.95,1,0,-0.1,0.4,0.01,0,255,255,255,-1.99,20,1,-0.02,0,0.4,0,0,255,255,255,"
                         "101.99,30,1,0.02,0,0.4,0,0,255,255,255",
                         3));
  // A constant source makes the new place predictable: 0.25 of the width 100 is x = 25.
  auto random = [] { return 0.25; };
  step(frame[0], 1, random);
  const auto& p = frame[0].particles;
  EXPECT_DOUBLE_EQ(p[0].y, 50 + 2) << "above the top by more than 2: back 2 below the bottom";
  EXPECT_DOUBLE_EQ(p[0].x, 25) << "at a random place across";
  EXPECT_DOUBLE_EQ(p[0].phase, 0.01);
  EXPECT_DOUBLE_EQ(p[1].x, 100 + 2) << "beyond the left side: at the right";
  EXPECT_DOUBLE_EQ(p[2].x, -2) << "beyond the right side: at the left";

  Frame still = frame_of(one_field(at(5, 5), 1, "0,1,100,50"));
  step(still[0], 10, random);
  EXPECT_DOUBLE_EQ(still[0].particles[0].y, 5) << "reduced motion: drawn once, never moved";

  // Handed over again (a change of the motion preference): the window's motion stays.
  Frame moving = frame_of(one_field(at(5, 5), 1));
  // Three frames at -0.1 take y from 5 to about 4.7, so the kept motion can be told from the 5 in
  // the frame handed over next.
  step(moving[0], 3, random);
  Frame again = frame_of(one_field(at(5, 5), 1, "0,1,100,50"));
  // The particles' progress comes from the old frame, but the animated flag is the new frame's.
  keep_motion(moving, again);
  EXPECT_FALSE(again[0].animated);
  EXPECT_DOUBLE_EQ(again[0].particles[0].y, moving[0].particles[0].y);
  // Only the canvas width differs, 120 instead of 100, and that is enough to drop the old motion.
  Frame resized = frame_of(one_field(at(5, 5), 1, "1,1,120,50"));
  keep_motion(moving, resized);
  EXPECT_DOUBLE_EQ(resized[0].particles[0].y, 5) << "a new size: the page's new particles";

  EXPECT_EQ(frames_in(0), 0);
  // The argument is in milliseconds: 250 ms give 15 frames, which is 60 a second. Negative time
  // gives none, and a whole hour is cut to the catch-up limit.
  EXPECT_EQ(frames_in(250), 15);
  EXPECT_EQ(frames_in(-5), 0);
  EXPECT_EQ(frames_in(3.6e6), kMaxCatchUpFrames);
}

TEST(StarfieldBackdrop, PaintsFillsAndParticlesInsideTheirFieldOnly) {
  // A white particle inside the field, one beyond its right edge; the fill is plain red.
  const Frame frame = frame_of(
      "1,10,10,20,20,1,0.5,0.5,1,0,255,0,0,1,0,1,20,20,2,10,10,2,0,0,1,0,0,255,255,255,"
      "24,10,3,0,0,1,0,0,255,255,255");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
  cairo_t* cr = cairo_create(surface);
  // Blue occurs in neither the fill nor the particles, so a pixel that is still blue was not
  // painted over.
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  paint(cr, frame);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(surface);
  auto pixel = [&](int x, int y) {
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    // In CAIRO_FORMAT_RGB24 a pixel takes 32 bits and the upper 8 are unused, so they are masked
    // off before comparing.
    return *reinterpret_cast<const uint32_t*>(row + 4 * x) & 0xffffff;
  };
  EXPECT_EQ(pixel(20, 20), 0xffffffu) << "the particle";
  EXPECT_EQ(pixel(12, 12), 0xff0000u) << "the fill";
  EXPECT_EQ(pixel(5, 5), 0x0000ffu) << "outside the field: untouched";
  // The field spans 10 to 30. The second particle is centred at 10 + 24 = 34 with radius 3, so it
  // would cover this pixel if painting were not clipped.
  EXPECT_EQ(pixel(34, 20), 0x0000ffu) << "a particle beyond the field's edge is clipped";
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace brimo
