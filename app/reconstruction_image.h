#pragma once

// What every front end shows of a reconstruction: the hologram file read back,
// reconstructed with the run's set-up, its intensity mapped to 8-bit gray, the
// window it covers, and whether the picture's object points lie inside it.
// No toolkit: the CLI writes the picture, the dialog paints it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/fields.h"
#include "app/synthesis_mode.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture.h"
#include "synthesis/picture_file.h"
#include "synthesis/reconstruct/reconstruction.h"
#include "synthesis/result.h"
#include "synthesis/synthesis_parameters.h"

namespace tessarine {

// How intensity becomes a gray level, 0 (black) to 255 (white), I_max being the
// image's largest intensity:
// - linear: 255 I / I_max, rounded; nothing is clipped.
// - sqrt: 255 sqrt(I / I_max), the amplitude.
// - log: 10 log10(I / I_max) dB, 0 dB white and -range dB (and below) black.
enum class DisplayMapping { kLinear, kSqrt, kLog };

// The default, chosen by looking at the shipped example and at a single
// point. The example's letter is a set of spots whose brightness varies as
// speckle does (each spot holds the twin's and the higher orders' light as
// well as its own): the square root shows every spot of the letter, linear
// leaves its dimmer half near black, and log at 30 dB lifts the twin's spread
// around the letter to nearly the letter's own gray. A single point is one
// spot some 60 dB above the rest in every mapping; only log with a range of
// about 60 dB shows its twin (a square twice the plate's size) and the rings.
inline constexpr DisplayMapping kDefaultDisplayMapping = DisplayMapping::kSqrt;
inline constexpr double kDefaultLogRange = 30.0;  // dB
inline constexpr double kMaxLogRange = 300.0;  // dB: the doubles' own range

// The word for a mapping, as --display takes it, and back.
const char* DisplayMappingName(DisplayMapping mapping);
std::optional<DisplayMapping> DisplayMappingNamed(std::string_view word);

struct DisplayOptions {
  DisplayMapping mapping = kDefaultDisplayMapping;
  double range = kDefaultLogRange;  // dB below the maximum that log shows; above 0, at most kMaxLogRange
};

// The gray levels of the image, M * M, row-major with row 0 the lattice's row 0
// (the smallest Y), which is the top row as shown. An image of zeros (a plate
// of one colour with its mean subtracted) is all black.
std::vector<std::uint8_t> GrayLevels(const Reconstruction& image, const DisplayOptions& display);

// The same as an 8-bit picture with the gray palette (entry i is red = green =
// blue = i), the lattice's row 0 as its top row, as it is written out.
Picture GrayPicture(const Reconstruction& image, const DisplayOptions& display);

// The window the image covers, mm: from the first pixel's outer edge to the
// last one's, M pitch wide (lengthWave |z| / delta).
struct ReconstructionWindow {
  double left = 0.0, right = 0.0;  // X
  double top = 0.0, bottom = 0.0;  // Y: top is the smallest, as the image shows it
};
ReconstructionWindow WindowOf(const ReconstructionLattice& lattice);

// Where the models put the mask's object points, mm: (i / sizePixels,
// j / sizePixels) for point sources, (floor(i / 3), floor(j / 3)) for
// squares, each position once.
struct ObjectPosition {
  double x = 0.0, y = 0.0;
};
std::vector<ObjectPosition> ObjectPositions(const ObjectMask& mask, SynthesisMode mode,
                                            const SynthesisParameters& setup);

// "N of the K object points lie outside the reconstruction's window ..." when
// any does: each appears at its place modulo the window, as the sampled
// hologram itself diffracts it. Nothing when all lie inside. `naming` spells
// the formula's numbers (SpelledFor).
std::optional<std::string> WindowWarning(std::span<const ObjectPosition> positions,
                                         const ReconstructionLattice& lattice,
                                         FieldNaming naming = FieldNaming::kOption);

// The warning for points outside a window chosen by the options (the scaled
// transform shows the window itself, nothing wraps): "N of the K object
// points lie outside the chosen window ...". Nothing when all lie inside, or
// when the lattice is the whole window (WindowWarning's case).
std::optional<std::string> ChosenWindowWarning(std::span<const ObjectPosition> positions,
                                               const ReconstructionLattice& lattice);

// The object's window (--window object, window="object"): the object points'
// extent with kObjectWindowMargin of it added each side, in x and in y; at
// least kMinimumObjectWindow mm a side, so that a single point, or a line,
// still has a window around it. Nothing when there are no points, or none
// finite.
inline constexpr double kObjectWindowMargin = 0.1;  // of the extent, each side
inline constexpr double kMinimumObjectWindow = 1.0;  // mm
std::optional<ImageWindow> ObjectWindow(std::span<const ObjectPosition> positions);

// Below this share of the whole window's width (the larger of the object's
// sides against lengthWave |z| / delta), an object fills so few pixels that
// the reconstruction suggests the object's window.
inline constexpr double kSmallObjectShare = 0.1;

// "the object spans ... mm of the window's ... mm (below 10%): ... shows it
// enlarged" for an object of some extent in a whole-window image; `suggestion`
// is how the front end asks for the object's window ("--window object").
std::optional<std::string> SmallObjectWarning(std::span<const ObjectPosition> positions,
                                              const ReconstructionLattice& lattice, const std::string& suggestion);

// "x0,x1,y0,y1" in mm, each read as a field text is; `name` starts messages.
Result<ImageWindow> ReadWindowText(std::string_view text, const std::string& name);

// How refusals name the values: the command line by its options (the grid by
// the parameters' names, as its runs do), the dialog by its captions.
ReconstructionNames ReconstructionNamesFor(FieldNaming naming);

// A reconstruction of a hologram file as a front end asks for one.
// The warning for a hologram whose samples on the grid are all of one colour
// (its image is then blank); `hologram` names it ("the hologram \"h.png\"").
std::optional<std::string> OneColourWarning(const ReconstructionLattice& lattice, const std::string& hologram);

// A hologram that records no levels and was given none is read as binary;
// one whose plate (what the grid and the picture share) holds more than two
// colours was not written so (a binary run writes two palette entries, or
// black and white), and is most likely a hologram of levels from a file that
// cannot record them (a BMP): refused, naming the hologram and the sample,
// rather than read as what it is not. `levelsChoice` says how the front end
// gives levels. A grid PlanGrid refuses is left to the reconstruction.
Result<> CheckTwoColours(const Picture& hologram, const SynthesisParameters& setup, const std::string& hologramName,
                         const std::string& levelsChoice);

struct FileReconstructionRequest {
  std::string hologramFileName;
  // The hologram as already read (ReadHologramSetup), so that the file is
  // not read a second time; none: it is read here.
  std::shared_ptr<const Picture> hologram;
  SynthesisParameters setup;
  ReconstructionOptions options;  // names.hologram is filled in from the file name
  DisplayOptions display;
  // The picture's object points, for the window's warning; none: no warning.
  std::vector<ObjectPosition> objects;
  // The window is the object's (ObjectWindow of `objects`), which is then
  // set into options.window here; refused when there are no object points.
  bool objectWindow = false;
  // How the front end asks for the object's window ("--window object"), for
  // SmallObjectWarning; none: a front end without the choice, no warning.
  std::optional<std::string> objectWindowChoice;
  // How the front end gives a hologram's phase levels, for the refusal of a
  // hologram that records none and holds more than two colours.
  std::string levelsChoice = "--levels N, and --gray-map FILE if one was used";
};

struct FileReconstruction {
  Reconstruction reconstruction;
  Picture picture;  // GrayPicture
  // The reconstruction's; that the plate is all white or all black (its image
  // is then blank), naming the hologram; the window's.
  std::vector<std::string> warnings;
};

// Reads the hologram (BMP or PNG, by its content), reconstructs it and maps it
// to gray. Refused, naming the file: a file that cannot be read, and all that
// Reconstruct refuses; the object's window without object points; a display range outside (0, kMaxLogRange].
// Raises std::bad_alloc when the system has not the memory (24 M^2 bytes and
// the hologram).
Result<FileReconstruction> ReconstructHologramFile(const FileReconstructionRequest& request);

// The text chunks a PNG reconstruction carries: the hologram's name as
// messages show it (Quoted, so that control bytes and bytes that are not UTF-8
// appear as escapes; a UTF-8 name beyond ASCII in an iTXt chunk), the
// distance, the size M, the pitch, the window (left, right, top, bottom, mm),
// whether the mean was subtracted, the mapping (and range), the software.
std::vector<PngText> ReconstructionTexts(const FileReconstruction& image, const FileReconstructionRequest& request);

// Writes the picture as BMP or PNG (PNG as 8-bit gray, with the text chunks),
// whole or not at all.
Result<> WriteReconstructionImage(const FileReconstruction& image, const FileReconstructionRequest& request,
                                  const std::string& fileName, ImageFormat format,
                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace tessarine
