#pragma once

#include <mpfr.h>

namespace tessarine::testing {

// sin of a double, to 256 bits, rounded once to double: an evaluation that owes
// nothing to the C library's sin.
inline double PreciseSin(double theta) {
  mpfr_t t;
  mpfr_init2(t, 256);
  mpfr_set_d(t, theta, MPFR_RNDN);
  mpfr_sin(t, t, MPFR_RNDN);
  const double result = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return result;
}

// cos of a double, likewise.
inline double PreciseCos(double theta) {
  mpfr_t t;
  mpfr_init2(t, 256);
  mpfr_set_d(t, theta, MPFR_RNDN);
  mpfr_cos(t, t, MPFR_RNDN);
  const double result = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return result;
}

}  // namespace tessarine::testing
