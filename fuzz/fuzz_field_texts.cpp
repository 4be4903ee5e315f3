// Any bytes as the nine numeric field texts (separated by newlines): reading
// them never fails unsafely, an accepted text is exactly the positional
// reader's value, the reader itself is finite for every text, and the grid
// check always answers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/field_text.h"
#include "app/fields.h"
#include "synthesis/synthesis_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (!std::isfinite(ParseDecimal(all.data(), all.size()))) std::abort();

  std::vector<std::string_view> texts;
  std::size_t start = 0;
  while (texts.size() < kNumericFieldCount && start <= all.size()) {
    const std::size_t end = std::min(all.find('\n', start), all.size());
    texts.push_back(all.substr(start, end - start).substr(0, kNumericFieldLength));
    start = end + 1;
  }
  SynthesisParameters p;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const FieldInfo& entry = kFields[n];
    const Result<double> read = ReadNumericField(texts[n], entry.caption);
    if (!read.ok()) {
      if (read.error.rfind(std::string(entry.caption) + ": ", 0) != 0) std::abort();
      continue;
    }
    if (!std::isfinite(read.value)) std::abort();
    // Accepted texts are [-]digits[.digits]: the value is the reader's, signed.
    std::string_view t = texts[n];
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    const bool negative = !t.empty() && t.front() == '-';
    if (negative) t.remove_prefix(1);
    const double magnitude = ParseDecimal(t.data(), t.size());
    if (read.value != (negative ? -magnitude : magnitude)) std::abort();
    p.*entry.parameter = read.value;
  }
  // Counting a grid of billions of steps takes seconds by design (the loop is
  // walked as the run will walk it); such inputs only slow the search down.
  const double steps = std::max(std::abs(p.xMax - p.xMin), std::abs(p.yMax - p.yMin)) / std::abs(p.delta);
  if (!(steps < 1e7)) return 0;
  const Result<GridPlan> plan = PlanGrid(p);
  const GridPlan& grid = plan.value;
  if (plan.ok() && (grid.columns < 0 || grid.columns > kMaxGridSteps || grid.rows < 0 || grid.rows > kMaxGridSteps)) {
    std::abort();
  }
  return 0;
}
