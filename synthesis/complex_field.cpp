/*
 * Saves a complex field in NumPy's format by building a header that gives the shape, then handing
 * it and the samples' bytes, reordered first if the machine is not little endian, to one atomic
 * write.
 */
#include "synthesis/complex_field.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <span>

#include "synthesis/atomic_file.h"

namespace tessarine {

std::vector<std::uint8_t> NpyComplexHeader(std::int64_t rows, std::int64_t columns) {
  std::string dictionary = "{'descr': '<c16', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
      std::to_string(columns) + "), }";
  // 6 magic bytes, 2 of version, 2 of length: the header ends at a multiple
  // of 64 with its newline.
  const std::size_t unpadded = 10 + dictionary.size() + 1;
  // For 2 x 3 the dictionary has 60 characters, so unpadded is 71 and 57 spaces bring the header
  // to 128 bytes; the outer remainder turns a pad of 64 into 0.
  dictionary.append((64 - unpadded % 64) % 64, ' ');
  dictionary.push_back('\n');
  // Counts padding and newline but not the 10 bytes before them: 118 for 2 x 3.
  const std::size_t length = dictionary.size();
  std::vector<std::uint8_t> header(10 + length);
  const std::uint8_t start[10] = {0x93,
                                  'N',
                                  'U',
                                  'M',
                                  'P',
                                  'Y',
                                  1,
                                  0,
                                  static_cast<std::uint8_t>(length & 0xFF),
                                  static_cast<std::uint8_t>(length >> 8)};
  std::copy(std::begin(start), std::end(start), header.begin());
  std::copy(dictionary.begin(), dictionary.end(), header.begin() + 10);
  return header;
}

Result<> WriteComplexFieldNpy(const ComplexField& field, const std::string& fileName, const std::atomic<bool>* cancel) {
  // The shape comes from rows and columns, the byte count from values, so values must hold rows *
  // columns elements.
  const std::vector<std::uint8_t> header = NpyComplexHeader(field.rows, field.columns);
  // Outlives the branch below because data may view it until the write returns.
  std::vector<std::uint8_t> swapped;
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(field.values.data()),
                                     field.values.size() * sizeof(std::complex<double>));
  if constexpr (std::endian::native != std::endian::little) {
    // The file is little endian whatever the machine.
    swapped.resize(data.size());
    // Reverses each 8-byte double by itself, so the real part stays ahead of the imaginary.
    for (std::size_t at = 0; at < data.size(); at += 8) {
      for (std::size_t b = 0; b < 8; ++b) swapped[at + b] = data[at + 7 - b];
    }
    data = swapped;
  }
  const std::span<const std::uint8_t> pieces[] = {header, data};
  // Its messages name the file; a cancel's is kCancelledMessage alone.
  return WriteFileAtomically(fileName, std::span<const std::span<const std::uint8_t>>(pieces), cancel);
}

}  // namespace tessarine
