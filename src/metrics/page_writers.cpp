/*
 * Passes one metric family to the writer of the requested format, lending it the scratch storage
 * that the BodyWriter carries along.
 */
#include "internal/page_writers.hpp"

namespace metrics {

void WritePageFamily(BodyWriter& out, const Family& family, Format format) {
  // A value outside these cases writes nothing.
  switch (format) {
    case Format::Text:
      WriteTextFamily(out, family);
      break;
    case Format::ProtoDelimited:
      WriteDelimitedFamily(out, family, out.metricSizes);
      break;
    case Format::ProtoText:
      WriteProtoTextFamily(out, family, false, out.familyText);
      break;
    case Format::ProtoCompactText:
      WriteProtoTextFamily(out, family, true, out.familyText);
      break;
  }
}

}  // namespace metrics
