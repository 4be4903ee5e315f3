/*
 * Turns a hologram picture into a viewable image of the object it records, with the warnings and
 * text chunks that go with it. ReconstructHologramFile is the main path: it settles the phase
 * levels and the window, calls Reconstruct, maps the intensities to an 8-bit grey picture and
 * gathers warnings. The object positions come from the caller, who can make them with
 * ObjectPositions from the mask; they serve the window choice and the warnings, not the computed
 * field. The functions share no state, but the result of ReconstructHologramFile and the request
 * it came from must go together to WriteReconstructionImage, which describes both in a PNG.
 */
#include "app/reconstruction_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "app/field_text.h"
#include "app/phase_levels.h"
#include "app/process_command.h"
#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/png/png_codec.h"
#include "synthesis/quoted.h"
#include "synthesis/point_source.h"
#include "synthesis/rectangle_model.h"
#include "tessarine_version.h"

namespace tessarine {

const char* DisplayMappingName(DisplayMapping mapping) {
  switch (mapping) {
    case DisplayMapping::kLinear:
      return "linear";
    case DisplayMapping::kSqrt:
      return "sqrt";
    case DisplayMapping::kLog:
      return "log";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can still point out a mapping added without a name.
  return "sqrt";
}

// Compares with the words DisplayMappingName gives, so the two directions cannot disagree. The
// match is exact, case included; a new mapping must be added to this loop as well to be found.
std::optional<DisplayMapping> DisplayMappingNamed(std::string_view word) {
  for (const DisplayMapping m : {DisplayMapping::kLinear, DisplayMapping::kSqrt, DisplayMapping::kLog}) {
    if (word == DisplayMappingName(m)) return m;
  }
  return std::nullopt;
}

// Levels are relative to the brightest sample, which becomes 255. With a peak of 4, an intensity
// of 1 is the fraction 0.25: linear gives 63.75, stored as 64; sqrt gives 127.5, stored as 128;
// log over a range of 30 dB gives 255 * (1 - 6.02 / 30), stored as 204. The log case divides by
// the range, which the caller must have checked to be above 0.
std::vector<std::uint8_t> GrayLevels(const Reconstruction& image, const DisplayOptions& display) {
  std::vector<std::uint8_t> levels(image.intensity.size(), 0);
  double largest = 0.0;
  for (const double v : image.intensity) largest = std::max(largest, v);
  // An image with no light, or with an infinite peak, has no usable scale: it comes back all
  // black, as the vector was filled, and nothing is divided by zero.
  if (!(largest > 0.0) || !std::isfinite(largest)) return levels;
  const double range = display.range;
  for (std::size_t n = 0; n < levels.size(); ++n) {
    const double fraction = image.intensity[n] / largest;  // 0 to 1
    double level = 0.0;
    switch (display.mapping) {
      case DisplayMapping::kLinear:
        level = 255.0 * fraction;
        break;
      case DisplayMapping::kSqrt:
        level = 255.0 * std::sqrt(fraction);
        break;
      case DisplayMapping::kLog:
        // log10(0) is -inf, which the clamp makes black.
        level = fraction > 0.0 ? 255.0 * (1.0 + 10.0 * std::log10(fraction) / range) : 0.0;
        break;
    }
    // In the log mapping a sample fainter than the range gives a negative level. The clamp must
    // come before the narrowing to 8 bits, which would otherwise wrap such a value round to some
    // other grey.
    levels[n] = static_cast<std::uint8_t>(std::lround(std::clamp(level, 0.0, 255.0)));
  }
  return levels;
}

Picture GrayPicture(const Reconstruction& image, const DisplayOptions& display) {
  const std::int32_t m = image.size;
  Picture picture(m, m, 8);
  // Palette entry i is grey i, so the levels can be stored as pixel indices without translation.
  for (std::size_t i = 0; i < picture.palette().size(); ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    picture.palette()[i] = PaletteEntry{level, level, level, 0};
  }
  const std::vector<std::uint8_t> levels = GrayLevels(image, display);
  // Pictures keep their bottom row at y = 0, so lattice row n, shown n rows
  // from the top, is picture row m - 1 - n.
  for (std::int32_t n = 0; n < m; ++n) {
    // With m = 4, lattice row 0 goes to picture row 3 and lattice row 3 to picture row 0.
    std::copy_n(levels.begin() + static_cast<std::ptrdiff_t>(n) * m, m, picture.row(m - 1 - n).begin());
  }
  return picture;
}

// The origin is the centre of the first sample, so the window starts half a pitch before it and
// ends half a pitch after the last one. With size 4, pitch 0.5 and originX -1, the samples lie at
// -1 to 0.5 and the window runs from -1.25 to 0.75. Top is the smaller y, as row 0 is shown first.
ReconstructionWindow WindowOf(const ReconstructionLattice& lattice) {
  const double width = lattice.size * lattice.pitch;
  ReconstructionWindow window;
  window.left = lattice.originX - 0.5 * lattice.pitch;
  window.right = window.left + width;
  window.top = lattice.originY - 0.5 * lattice.pitch;
  window.bottom = window.top + width;
  return window;
}

// Lists the places where the chosen model puts its sources, so the mode must be the one the
// hologram was made with. In the pixels model each nonzero mask cell is a point of its own;
// otherwise cells are taken in blocks of three by three.
std::vector<ObjectPosition> ObjectPositions(const ObjectMask& mask, SynthesisMode mode,
                                            const SynthesisParameters& setup) {
  std::vector<ObjectPosition> positions;
  if (mode == SynthesisMode::Pixels) {
    for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
      for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
        if (mask.at(i, j) != 0) {
          positions.push_back({PointSourcePosition(i, setup.sizePixels), PointSourcePosition(j, setup.sizePixels)});
        }
      }
    }
    return positions;
  }
  // A 3 x 3 block of cells is one square: listed once, however many of its
  // cells are black.
  for (std::int32_t bi = 0; bi * 3 < mask.maskWidth; ++bi) {
    // A block cut off by the mask's edge still counts. With a height of 7, bj takes 0, 1 and 2,
    // and the last block holds row 6 alone; the std::min below keeps the reads inside the mask.
    for (std::int32_t bj = 0; bj * 3 < mask.maskHeight; ++bj) {
      bool black = false;
      for (std::int32_t i = bi * 3; i < std::min(bi * 3 + 3, mask.maskWidth) && !black; ++i) {
        for (std::int32_t j = bj * 3; j < std::min(bj * 3 + 3, mask.maskHeight) && !black; ++j) {
          black = mask.at(i, j) != 0;
        }
      }
      // The place is computed from the block's first cell, whichever of its cells was black.
      if (black) positions.push_back({RectanglePosition(bi * 3), RectanglePosition(bj * 3)});
    }
  }
  return positions;
}

namespace {

// Millimetres as a person reads them: six significant digits.
std::string Mm(double value) {
  // Six significant digits with sign and exponent, as in -1.23457e-308, fit well within the 32
  // characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

namespace {

// How many of the positions lie outside the window. Positions that are not
// finite (sizePixels 0) are nowhere in it.
std::size_t CountOutside(std::span<const ObjectPosition> positions, const ReconstructionWindow& window) {
  std::size_t outside = 0;
  for (const ObjectPosition& p : positions) {
    // Left and top belong to the window, right and bottom do not: a point exactly on the right
    // edge is one full width from the left edge, so it already belongs to the next repeat. A NaN
    // coordinate fails every comparison and so counts as outside.
    const bool in = p.x >= window.left && p.x < window.right && p.y >= window.top && p.y < window.bottom;
    if (!in) ++outside;
  }
  return outside;
}

}  // namespace

// For a lattice that spans its full natural width, which repeats with that width. In a window from
// -5 to 5 mm, a point at 7 mm appears at -3 mm. An empty list of positions gives no warning.
std::optional<std::string> WindowWarning(std::span<const ObjectPosition> positions,
                                         const ReconstructionLattice& lattice, FieldNaming naming) {
  if (lattice.windowed) return std::nullopt;  // ChosenWindowWarning's
  const ReconstructionWindow window = WindowOf(lattice);
  const std::size_t outside = CountOutside(positions, window);
  if (outside == 0) return std::nullopt;
  const double width = window.right - window.left;
  return std::to_string(outside) + " of the " + std::to_string(positions.size()) +
      " object points lie outside the reconstruction's window, x from " + Mm(window.left) + " to " + Mm(window.right) +
      " mm and y from " + Mm(window.top) + " to " + Mm(window.bottom) + " mm (" + SpelledFor(naming, "lengthWave") +
      " |z| / delta = " + Mm(width) + " mm wide): they appear wrapped into it, at their places modulo " + Mm(width) +
      " mm";
}

std::optional<std::string> ChosenWindowWarning(std::span<const ObjectPosition> positions,
                                               const ReconstructionLattice& lattice) {
  // The opposite test to WindowWarning's, so for one lattice at most one of the two speaks. Here
  // the points outside are absent rather than wrapped.
  if (!lattice.windowed) return std::nullopt;
  const ReconstructionWindow window = WindowOf(lattice);
  const std::size_t outside = CountOutside(positions, window);
  if (outside == 0) return std::nullopt;
  return std::to_string(outside) + " of the " + std::to_string(positions.size()) +
      " object points lie outside the chosen window, x from " + Mm(window.left) + " to " + Mm(window.right) +
      " mm and y from " + Mm(window.top) + " to " + Mm(window.bottom) + " mm: they are not in the image";
}

namespace {

// The object points' extent, mm; nothing when no point is finite.
std::optional<ImageWindow> ObjectExtent(std::span<const ObjectPosition> positions) {
  std::optional<ImageWindow> extent;
  for (const ObjectPosition& p : positions) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    // The extent starts at the first finite point, not at zero, which would pull the origin into
    // the frame of an object lying away from it.
    if (!extent) extent = ImageWindow{p.x, p.x, p.y, p.y};
    extent->x0 = std::min(extent->x0, p.x);
    extent->x1 = std::max(extent->x1, p.x);
    extent->y0 = std::min(extent->y0, p.y);
    extent->y1 = std::max(extent->y1, p.y);
  }
  return extent;
}

// [low, high] widened by the margin each side, to kMinimumObjectWindow about
// its centre when that is wider.
void Widen(double& low, double& high) {
  // Taken before either end moves, so both sides widen by the same amount. A single point has a
  // margin of 0 and gets its width from the minimum below.
  const double margin = kObjectWindowMargin * (high - low);
  low -= margin;
  high += margin;
  if (high - low < kMinimumObjectWindow) {
    const double centre = 0.5 * (low + high);
    low = centre - 0.5 * kMinimumObjectWindow;
    high = centre + 0.5 * kMinimumObjectWindow;
  }
}

}  // namespace

// Each axis is widened by itself, so the window need not be square. The result is empty when there
// are no points or none is finite.
std::optional<ImageWindow> ObjectWindow(std::span<const ObjectPosition> positions) {
  std::optional<ImageWindow> window = ObjectExtent(positions);
  if (!window) return std::nullopt;
  Widen(window->x0, window->x1);
  Widen(window->y0, window->y1);
  return window;
}

// A single point (or a row of points all at one x and y) has no extent to
// enlarge: it is one spot whatever the window, and is not warned of.
std::optional<std::string> SmallObjectWarning(std::span<const ObjectPosition> positions,
                                              const ReconstructionLattice& lattice, const std::string& suggestion) {
  const std::optional<ImageWindow> extent = ObjectExtent(positions);
  if (lattice.windowed || !extent) return std::nullopt;
  // The longer side decides, so a long thin object is not called small for its narrow side.
  const double span = std::max(extent->x1 - extent->x0, extent->y1 - extent->y0);
  const ReconstructionWindow window = WindowOf(lattice);
  const double width = window.right - window.left;
  // A span of 0 is a single spot, left out as said above. Written as negations, the tests also
  // stay silent when a value is NaN.
  if (!(span > 0.0) || !(span < kSmallObjectShare * width)) return std::nullopt;
  return "the object spans " + Mm(span) + " mm of the reconstruction's " + Mm(width) + " mm window (less than " +
      Mm(100.0 * kSmallObjectShare) + "%): " + suggestion + " shows it enlarged";
}

// Splits at every comma, keeping empty parts, so "1,2,3," has four parts and is refused or
// accepted by the number reader, not by the count. The four values are returned in the order
// given; their order is not examined here.
Result<ImageWindow> ReadWindowText(std::string_view text, const std::string& name) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) {
    return Failure(name + ": " + Quoted(std::string(text)) +
                   " is not a window: it takes four numbers, x0,x1,y0,y1 in mm, or the word object");
  }
  // The first part that cannot be read ends the loop, and its failure is passed on under the given
  // name.
  std::array<double, 4> values{};
  for (std::size_t n = 0; n < values.size(); ++n) {
    const Result<double> value = ReadNumericField(parts[n], name);
    if (!value.ok()) return value.failure();
    values[n] = value.value;
  }
  return ImageWindow{values[0], values[1], values[2], values[3]};
}

ReconstructionNames ReconstructionNamesFor(FieldNaming naming) {
  ReconstructionNames names;
  names.grid = GridNamesFor(naming);
  if (naming == FieldNaming::kCaption) {
    names.focus = Quoted(InfoOf(Field::kFocus).caption);
    names.lengthWave = Quoted(InfoOf(Field::kLengthWave).caption);
    names.distance = "the distance";
    names.size = "the transform size";
    names.window = "the window";
    // Captions return here, which leaves lengthWaveInFormulas at its default spelling.
    return names;
  }
  names.focus = FieldName(InfoOf(Field::kFocus), naming);
  names.lengthWave = FieldName(InfoOf(Field::kLengthWave), naming);
  // reconstruct(h, setup, distance=..., size=...) in Python.
  names.distance = naming == FieldNaming::kOption ? "--distance" : "distance";
  names.size = naming == FieldNaming::kOption ? "--transform-size" : "size";
  names.window = naming == FieldNaming::kOption ? "--window" : "window";
  // Respells the default already held in the field, so it must not be cleared beforehand.
  names.lengthWaveInFormulas = SpelledFor(naming, names.lengthWaveInFormulas);
  return names;
}

// A plate of one colour diffracts nothing: its field is the undiffracted light
// alone, which the subtracted mean removes (leaving an image of zeros, shown
// black) and which, kept, shows only the plate's own square of light. The mean
// transmission is the sum of +1 and -1 over at most 8192^2 samples divided by
// their count, so it is exactly 1 or -1 only when every sample is white or
// every one black.
std::optional<std::string> OneColourWarning(const ReconstructionLattice& lattice, const std::string& hologram) {
  if (lattice.meanTransmission != 1.0 && lattice.meanTransmission != -1.0) return std::nullopt;
  // The mean is exactly 1 or -1 by now, so its sign alone tells the colour.
  const char* colour = lattice.meanTransmission > 0.0 ? "white" : "black";
  return hologram + ": its samples are all " + colour + " (the " + std::to_string(lattice.plateColumns) + " x " +
      std::to_string(lattice.plateRows) +
      " on the grid), so its reconstruction holds no image, only the undiffracted light, which is subtracted by "
      "default";
}

// Guards the binary reading of a plate whose levels nobody gave. A plate of one colour passes;
// OneColourWarning speaks of it after the reconstruction.
Result<> CheckTwoColours(const Picture& hologram, const SynthesisParameters& setup, const std::string& hologramName,
                         const std::string& levelsChoice) {
  const Result<GridPlan> plan = PlanGrid(setup);
  if (!plan.ok()) return {};  // refused by the reconstruction, in its words
  // Only samples that lie both on the grid and in the picture are examined, so a template's other
  // colours beyond the grid do not cause a refusal.
  const std::int64_t columns = std::min<std::int64_t>(plan.value.columns, hologram.width());
  const std::int64_t rows = std::min<std::int64_t>(plan.value.rows, hologram.height());
  std::optional<Colour> first, second;
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < columns; ++c) {
      const Colour colour = ColourAt(hologram, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r));
      // The first sample sets `first`, the first one that differs sets `second`, and a sample
      // equal to either moves on. For white, black, white, grey the scan stops at the fourth,
      // which matches neither, and reports its place and colour.
      if (!first) first = colour;
      if (colour == *first) continue;
      if (!second) second = colour;
      if (colour == *second) continue;
      return Failure(hologramName + " holds more than two colours on the grid (sample (" + std::to_string(c) + ", " +
                     std::to_string(r) + ") is a third: red " + std::to_string(RedOf(colour)) + ", green " +
                     std::to_string(GreenOf(colour)) + ", blue " + std::to_string(BlueOf(colour)) +
                     "), so it is no binary hologram, and it records no phase levels: give the levels it was "
                     "written with (" +
                     levelsChoice + "); two levels read it as binary");
    }
  }
  return {};
}

Result<FileReconstruction> ReconstructHologramFile(const FileReconstructionRequest& request) {
  const DisplayOptions& display = request.display;
  // Checked before any file is read, since GrayLevels divides by this range. The negated form also
  // refuses NaN. The other mappings ignore the range, so it is not checked for them.
  if (display.mapping == DisplayMapping::kLog && !(display.range > 0.0 && display.range <= kMaxLogRange)) {
    return Failure("the display range " + FormatNumber(display.range) +
                   " dB is not one the log mapping shows: it "
                   "runs above 0 to " +
                   FormatNumber(kMaxLogRange) + " dB");
  }
  Result<Picture> read;
  ReconstructionOptions options = request.options;
  options.names.hologram = "the hologram " + Quoted(request.hologramFileName);
  // A picture handed over in memory skips the file and with it the recorded levels; the file name
  // then serves only for messages and the text chunk.
  if (!request.hologram) {
    std::vector<PngText> texts;
    read = ReadPictureFile(request.hologramFileName, {}, PictureRole::kTemplate, &texts);
    if (!read.ok()) return read.failure("hologram ");
    // Levels the caller gave take precedence over those recorded in the file, which are then not
    // even parsed.
    if (!options.levels) {
      Result<std::optional<PlateLevels>> recorded = LevelsOfHologramTexts(texts, request.hologramFileName);
      if (!recorded.ok()) return recorded.failure();
      options.levels = std::move(recorded.value);
    }
  }
  // `read` is declared outside the block above because this reference may point into it until the
  // end of the function.
  const Picture& hologram = request.hologram ? *request.hologram : read.value;
  // Still no levels means the plate will be read as binary, so more than two colours must be
  // refused before Reconstruct runs.
  if (!options.levels) {
    if (Result<> binary = CheckTwoColours(hologram, request.setup, options.names.hologram, request.levelsChoice);
        !binary.ok()) {
      return binary.failure();
    }
  }
  // Framing the object replaces any window already in the options, and must be settled before
  // Reconstruct, which takes its window from them.
  if (request.objectWindow) {
    const std::optional<ImageWindow> window = ObjectWindow(request.objects);
    if (!window) {
      return Failure(options.names.window +
                     " object: there are no object points to frame (the reconstruct command learns them from the "
                     "input picture)");
    }
    options.window = *window;
  }
  Result<Reconstruction> reconstructed = Reconstruct(hologram, request.setup, options);
  if (!reconstructed.ok()) return reconstructed.failure();
  FileReconstruction image;
  image.reconstruction = std::move(reconstructed.value);
  image.picture = GrayPicture(image.reconstruction, display);
  // The reconstruction's own warnings come first; those below are appended in a fixed order.
  image.warnings = image.reconstruction.warnings;
  if (image.reconstruction.plateLevels == 2) {
    if (std::optional<std::string> blank = OneColourWarning(image.reconstruction, options.names.hologram)) {
      image.warnings.push_back(std::move(*blank));
    }
  } else if (image.reconstruction.distance > 0.0) {
    // A binary plate is real, and shows its image and its twin at z and -z
    // alike; a plate of levels holds the object wave's own phase, whose image
    // is virtual, in front of the plate, and at z > 0 shows only a blur.
    image.warnings.push_back(options.names.hologram + " holds " + std::to_string(image.reconstruction.plateLevels) +
                             " phase levels, the object wave's own phase: its image focuses at z = -" +
                             FormatNumber(image.reconstruction.distance) + " mm (a negative " + options.names.distance +
                             "), not at z = " + FormatNumber(image.reconstruction.distance) +
                             " mm, where little of it is left");
  }
  if (std::optional<std::string> wrapped = WindowWarning(request.objects, image.reconstruction)) {
    image.warnings.push_back(std::move(*wrapped));
  }
  if (std::optional<std::string> outside = ChosenWindowWarning(request.objects, image.reconstruction)) {
    image.warnings.push_back(std::move(*outside));
  }
  // The choice is the wording that tells the user how to get the enlarged view; a caller with no
  // such choice to offer leaves it unset and gets no such warning.
  if (request.objectWindowChoice) {
    if (std::optional<std::string> small =
            SmallObjectWarning(request.objects, image.reconstruction, *request.objectWindowChoice)) {
      image.warnings.push_back(std::move(*small));
    }
  }
  return image;
}

// The request must be the one the image was made from: the name, the display mapping and the
// subtraction are read from it, while distance, size, pitch and window come from the result.
std::vector<PngText> ReconstructionTexts(const FileReconstruction& image, const FileReconstructionRequest& request) {
  const Reconstruction& r = image.reconstruction;
  const ReconstructionWindow window = WindowOf(r);
  std::string display = DisplayMappingName(request.display.mapping);
  // Only the log mapping depends on the range, so only there is it recorded, as in "log 30 dB".
  if (request.display.mapping == DisplayMapping::kLog) display += " " + FormatNumber(request.display.range) + " dB";
  // Numbers in their shortest exact form, so that a script reads back the
  // doubles the program used.
  return {
      {"Title", "reconstruction of a tessarine hologram"},
      // As messages show it: whatever bytes the name holds, the text is one
      // line of valid UTF-8 without control characters, an iTXt unless it is
      // plain ASCII.
      {"hologram", Quoted(request.hologramFileName), PngTextEncoding::kUtf8},
      {"distance", FormatNumber(r.distance) + " mm"},
      {"size", std::to_string(r.size) + "x" + std::to_string(r.size)},
      {"pitch", FormatNumber(r.pitch) + " mm"},
      {"window-x", FormatNumber(window.left) + " " + FormatNumber(window.right) + " mm"},
      {"window-y", FormatNumber(window.top) + " " + FormatNumber(window.bottom) + " mm, top row first"},
      {"mean-subtracted", request.options.subtractMean ? "yes" : "no"},
      {"display", display},
      {"Software", std::string("tessarine ") + kVersion},
  };
}

Result<> WriteReconstructionImage(const FileReconstruction& image, const FileReconstructionRequest& request,
                                  const std::string& fileName, ImageFormat format, const std::atomic<bool>* cancel) {
  // A BMP receives the picture alone, without the texts or the pitch. Any other format is written
  // as PNG.
  if (format == ImageFormat::kBmp) return WriteBmpFile(image.picture, fileName, cancel);
  // One pixel per sample of the reconstruction, `pitch` apart, as its text chunk says.
  return WriteGrayPngFile(image.picture, fileName, ReconstructionTexts(image, request), cancel,
                          image.reconstruction.pitch);
}

}  // namespace tessarine
