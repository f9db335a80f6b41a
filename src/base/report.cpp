#include "base/report.h"

#include "base/format.h"

namespace vorn::base {

int reportError(Writer& err, const Error& e) {
  (void)fprintf(err, "vorn: %s\n", e.text());
  return 1;
}

}  // namespace vorn::base
