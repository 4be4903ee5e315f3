/*
 * Plugs the square-aperture field into the shared reference frame, which receives it as a function
 * of mask cell and sample position.
 */
#include "synthesis/rectangle_model.h"

#include "synthesis/detail/run_frame.h"

namespace tessarine {

std::complex<double> RectangleContribution(std::int32_t i, std::int32_t j, double x, double y,
                                           const RectangleKernel& kernel) {
  const double xo = RectanglePosition(i);
  const double yo = RectanglePosition(j);
  return RectangleTerm(x - xo, y - yo, kernel);
}

RunSummary ReferenceRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  return detail::RunReferenceFrame(options, mask, surface, [&](const DerivedConstants& constants) {
    const RectangleKernel kernel = MakeRectangleKernel(options.parameters, constants);
    // Copies the kernel into the returned function, since the local one ends when this outer
    // lambda returns.
    return
        [=](std::int32_t i, std::int32_t j, double x, double y) { return RectangleContribution(i, j, x, y, kernel); };
  });
}

}  // namespace tessarine
