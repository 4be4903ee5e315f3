#pragma once

// The complex field of a run: the summed field at every sample that lands in
// the picture, and its file, NumPy's .npy format.

#include <atomic>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "synthesis/result.h"

namespace tessarine {

// rows x columns sums, element [r * columns + c] the sample at (x_c, y_r) of
// the samples that land in the picture: row 0 is the smallest y, the bottom
// row of the hologram file, as in the Python module's hologram arrays.
struct ComplexField {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<std::complex<double>> values;
};

// The .npy header of a rows x columns array of complex128 in C order: the
// magic "\x93NUMPY", version 1.0, the header's length (2 bytes, little
// endian), then the dictionary
//   {'descr': '<c16', 'fortran_order': False, 'shape': (rows, columns), }
// padded with spaces to a newline that ends the header at a multiple of 64
// bytes, where the data (each element its real then its imaginary part, IEEE
// doubles, little endian) begins.
std::vector<std::uint8_t> NpyComplexHeader(std::int64_t rows, std::int64_t columns);

// Writes the field as a .npy file, whole or not at all (WriteFileAtomically,
// whose failures name the file).
Result<> WriteComplexFieldNpy(const ComplexField& field, const std::string& fileName,
                              const std::atomic<bool>* cancel = nullptr);

}  // namespace tessarine
