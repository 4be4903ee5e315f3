#pragma once

// Included first by every header that is private to synthesis/: the engines'
// tiers, kernels and frames, the codecs' byte layouts. The library and the
// white-box tests and benchmarks are compiled with
// TESSARINE_SYNTHESIS_INTERNALS (a PRIVATE definition of their CMake
// targets); anything else that includes such a header fails to build here.
// Front ends use the public headers: synthesis/engine/synthesis_engine.h for
// a run, synthesis/column_frame.h for a run whose columns they share out.

#ifndef TESSARINE_SYNTHESIS_INTERNALS
#error "this header is private to synthesis/: include synthesis/engine/synthesis_engine.h or synthesis/column_frame.h"
#endif
