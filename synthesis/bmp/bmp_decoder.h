#pragma once

// Private to synthesis/ and its tests: the BMP reader over any ByteSource, the
// one that ReadBmpFile (a file) and DecodeBmp (bytes in memory) both use. Tests
// hand it sources that change while they are read, or that count what is read.

#include "synthesis/detail/private_header.h"

#include <string_view>

#include "synthesis/byte_source.h"
#include "synthesis/picture.h"
#include "synthesis/result.h"

namespace tessarine::detail {

// ReadBmpFile's checks and refusals on the bytes of `source`; `name` is used in
// messages.
Result<Picture> DecodeBmp(ByteSource& source, std::string_view name, const PictureLimits& limits = {});

}  // namespace tessarine::detail
