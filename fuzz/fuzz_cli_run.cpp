// A whole run, as the command line makes it, on a tiny grid with a fuzzed input
// picture and a fuzzed template: the first two bytes say where the input ends
// and the template begins. Both engines must agree on the outcome and, when they
// write, on every byte; nothing may be written when the run is refused.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/process_command.h"
#include "synthesis/drawing_surface.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/tessarine-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return folder;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<char> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  if (size < 3) return 0;
  const std::size_t split = std::min<std::size_t>(size - 2, (data[0] | (data[1] << 8)));
  const bool pixels = (data[1] & 0x80) != 0;
  const std::string in = Folder() + "/in.bmp", none = Folder() + "/none.bmp";
  Write(in, data + 2, split);
  Write(none, data + 2 + split, size - 2 - split);

  FieldTexts texts;
  texts[Field::kXMin] = "0";
  texts[Field::kXMax] = "0.4";
  texts[Field::kYMin] = "0";
  texts[Field::kYMax] = "0.3";
  texts[Field::kDelta] = "0.1";
  texts[Field::kSizePixels] = pixels ? "2" : "0.5";
  texts[Field::kInputFile] = in;
  std::vector<char> outputs[2];
  ProcessFailure failures[2];
  for (int engine = 0; engine < 2; ++engine) {
    const std::string out = Folder() + (engine == 0 ? "/reference.bmp" : "/fast.bmp");
    std::remove(out.c_str());
    texts[Field::kOutputFile] = out;
    ProcessOptions options;
    options.mode = pixels ? SynthesisMode::Pixels : SynthesisMode::Rectangle;
    options.templateFileName = none;
    options.engine = engine == 0 ? Engine::kReference : Engine::kFast;
    options.threads = 2;
    // One state per engine for the whole session, as a front end keeps it.
    static ProcessState states[2];
    ProcessState& state = states[engine];
    NullSurface surface;
    const ProcessResult result = ProcessCommand(texts, surface, state, options);
    failures[engine] = result.failure;
    const bool exists = ::access(out.c_str(), F_OK) == 0;
    if (result.ok() != exists) std::abort();  // written exactly when it succeeded
    if (exists) outputs[engine] = Read(out);
  }
  if (failures[0] != failures[1] || outputs[0] != outputs[1]) std::abort();
  return 0;
}
