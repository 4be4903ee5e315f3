#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/drawing_surface.h"
#include "synthesis/picture.h"
#include "synthesis/result.h"

namespace tessarine {

// What an input picture's pixels are (--object): the binary object takes its
// dark pixels as points of amplitude 1; the grey object takes every pixel that
// is not white, with an amplitude from its luminance (GrayAmplitude).
enum class ObjectKind {
  kBinary,
  kGray,
};

// The word for an object kind wherever it is written out: the command line's
// --object, set-up files, plans, a PNG's text chunk.
constexpr const char* ObjectKindName(ObjectKind kind) { return kind == ObjectKind::kGray ? "gray" : "binary"; }

// The kind a word names, or nothing for any other word.
constexpr std::optional<ObjectKind> ObjectKindNamed(std::string_view word) {
  if (word == ObjectKindName(ObjectKind::kBinary)) return ObjectKind::kBinary;
  if (word == ObjectKindName(ObjectKind::kGray)) return ObjectKind::kGray;
  return std::nullopt;
}

// The amplitude of a grey object's pixel of this colour: a = 1 - Y / 255, with
// the luminance Y = (299 R + 587 G + 114 B) / 1000 (the ITU-R BT.601 weights),
// in double exactly as written. The numerator is an integer, so pure black is
// a = 1 and white a = 0 exactly, and every colour gives the same double on
// every machine; a = 0 is no object point.
inline double GrayAmplitude(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const int weighted = 299 * red + 587 * green + 114 * blue;
  const double luminance = static_cast<double>(weighted) / 1000.0;
  return 1.0 - luminance / 255.0;
}

// One flag per pixel of the input picture: 1 where the pixel is an object point
// (pure black, or with a threshold no brighter than it, or for a grey object
// any pixel that is not white: ScanInputPicture), 0 elsewhere. The grid is a fixed 1000 x 1000 and x-major (flag
// (x, y) is element 1000 x + y), with x the picture's column from the left and y
// its row from the top. Only flags below maskWidth and maskHeight mean anything;
// a scan of a smaller picture leaves the rest as an earlier scan left them.
class ObjectMask {
 public:
  static constexpr std::int32_t kSide = 1000;

  ObjectMask() : flags_(static_cast<std::size_t>(kSide) * kSide, 0) {}

  std::int32_t& at(std::int32_t x, std::int32_t y) {
    return flags_[static_cast<std::size_t>(x) * kSide + static_cast<std::size_t>(y)];
  }
  std::int32_t at(std::int32_t x, std::int32_t y) const {
    return flags_[static_cast<std::size_t>(x) * kSide + static_cast<std::size_t>(y)];
  }
  const std::int32_t* data() const { return flags_.data(); }

  // A grey object's amplitudes, one per flag and laid out as the flags, in
  // (0, 1] where the flag is 1; only while gray(). The grid (8 MB) is made on
  // the first grey scan and kept for later ones; a binary mask has none to
  // read, every point of it has amplitude 1.
  bool gray() const { return gray_; }
  void SetGray(bool gray) {
    gray_ = gray;
    if (gray_ && amplitudes_.empty()) amplitudes_.assign(flags_.size(), 0.0);
  }
  double& amplitudeAt(std::int32_t x, std::int32_t y) {
    return amplitudes_[static_cast<std::size_t>(x) * kSide + static_cast<std::size_t>(y)];
  }
  double amplitudeAt(std::int32_t x, std::int32_t y) const {
    return amplitudes_[static_cast<std::size_t>(x) * kSide + static_cast<std::size_t>(y)];
  }

  std::int32_t maskWidth = 0;
  std::int32_t maskHeight = 0;

 private:
  std::vector<std::int32_t> flags_;
  bool gray_ = false;
  std::vector<double> amplitudes_;
};

// An object point: a flag of the mask that is 1. Its wave has the amplitude
// and the phase offset given here: 1 and 0 for the binary object (every point
// alike), otherwise a grey object's amplitude and a random phase's offset. The
// term of the point is amplitude * exp(i (theta + phase)), theta its phase at
// the sample, theta + phase rounded to double; with the defaults that is
// exp(i theta) to the bit, so the binary object's sums are unchanged.
struct MaskCell {
  std::int32_t i;  // column of the input picture
  std::int32_t j;  // row of the input picture, from the top
  double amplitude = 1.0;
  double phase = 0.0;
};

// Whether every point has amplitude 1 and phase 0: the binary object, whose
// terms the engines sum without weights.
inline bool UnitWeights(const std::vector<MaskCell>& points) {
  for (const MaskCell& cell : points) {
    if (cell.amplitude != 1.0 || cell.phase != 0.0) return false;
  }
  return true;
}

// The object points in summation order: i ascending, and within each i, j
// ascending. Gathered once per run, since the mask does not change during one;
// a different order would change the sums' last bits, and with them the sign
// of phases near zero.
// A grey mask's points carry their amplitudes; a binary mask's have 1.
inline std::vector<MaskCell> GatherObjectPoints(const ObjectMask& mask) {
  std::vector<MaskCell> points;
  const bool gray = mask.gray();
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      if (mask.at(i, j) != 1) continue;
      points.push_back({i, j});
      if (gray) points.back().amplitude = mask.amplitudeAt(i, j);
    }
  }
  return points;
}

// Whether every object point of the mask has amplitude 1: a binary mask, or a
// grey one of a black-and-white picture.
inline bool UnitAmplitudes(const ObjectMask& mask) {
  if (!mask.gray()) return true;
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      if (mask.at(i, j) == 1 && mask.amplitudeAt(i, j) != 1.0) return false;
    }
  }
  return true;
}

// What an input picture may be: no wider or taller than the mask. The Process
// core reads the input with these limits, so that a larger one is refused from
// its header; ScanInputPicture refuses the same pictures with the same message.
inline constexpr PictureLimits kInputPictureLimits{ObjectMask::kSide, ObjectMask::kSide, "an input picture"};

// Where the preview's top-left pixel goes on the surface.
inline constexpr int kPreviewLeft = 275;
inline constexpr int kPreviewTop = 29;

// The brightest a pixel's red, green and blue may all be for the pixel to look
// dark: the lower half of the 8-bit scale (16-bit samples count by their top
// byte, as the reader reduces them). A dark pixel that is not an object point
// is most likely ink that anti-aliasing softened, so a run tells how many
// were left out; with a threshold of kDarkLevel or more, none are.
inline constexpr int kDarkLevel = 127;

// The largest threshold, the top of the 8-bit scale: every pixel is then an
// object point.
inline constexpr int kMostThreshold = 255;

// What a scan found: the object points, and the dark pixels (every colour at
// most kDarkLevel) that are not object points (none for a grey object, which
// leaves out only white).
struct DarkPixelCount {
  std::int64_t objectPoints = 0;
  std::int64_t darkLeftOut = 0;
};

// Flips the picture so that row 0 is its top row, draws it on the surface with
// its top-left pixel at (kPreviewLeft, kPreviewTop), column by column, between
// the surface's PreviewBegins and PreviewEnds, and fills
// the mask within the picture's extent, then the extents. A picture wider or
// taller than the mask is refused, with a message naming `fileName`, before
// anything is drawn or written. A pixel is an object point when its red, green
// and blue are all at most `threshold` (0 to kMostThreshold); the default 0
// takes only pure black. When `counted` is given, it receives the counts.
// With ObjectKind::kGray the threshold is not used (front ends refuse one
// with it): every pixel of amplitude GrayAmplitude above 0 is an object
// point, with that amplitude, and the mask is gray(); a binary scan leaves it
// binary.
Result<> ScanInputPicture(Picture& picture, DrawingSurface& surface, ObjectMask& mask, const std::string& fileName,
                          int threshold = 0, DarkPixelCount* counted = nullptr,
                          ObjectKind object = ObjectKind::kBinary);

}  // namespace tessarine
