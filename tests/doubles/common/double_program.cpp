/*
 * Reads control bodies leniently and keeps a double's process alive until its input ends.
 */
#include "doubles/common/double_program.h"

#include <iostream>

namespace zoz::doubles {

nlohmann::json control_body(const std::string& body) {
  // Without exceptions, malformed text yields a discarded value, which is no object.
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

void announce_and_serve(const nlohmann::json& ready) {
  std::cout << ready.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace zoz::doubles
