// The HTTP handler that serves a registry's metrics page.
#pragma once

#include "http/handler.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// Builds the handler of the metrics page for `registry`, which must outlive it. Registers in
// that registry the handler's own instrumentation: `estate_exporter_scrapes_total` (by status
// code) and `estate_exporter_scrapes_in_flight`. Every request, whatever its method, gathers the
// registry (collectors whose version has not moved give their families
// as kept from an earlier page) and answers in the format its Accept header asks for (text
// 0.0.4 by default, or the protobuf forms), gzip-compressed when Accept-Encoding offers gzip; a
// gathering error answers 500 with the error texts instead. Every answer carries
// Vary: Accept, Accept-Encoding. The handler keeps what its pages reuse: per collector, the
// forms of its families and its last gathering at rest, and one pool of the gatherings'
// storage (another handler of the same registry keeps its own).
http::Handler ExpositionHandler(Registry& registry);

// Writes the families of a gathering to `out` in the text format 0.0.4, as the metrics page
// writes them (no status, no headers): for programs that gather a registry themselves, such
// as the inventory's benchmark and tests.
void WriteTextPage(const Gathering& gathering, http::ResponseWriter& out);

}  // namespace metrics
