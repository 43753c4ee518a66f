#include "log/log.hpp"

int main() {
  logging::SetLevel("info");
  logging::Info("estate-exporter starting");
  return 0;
}
