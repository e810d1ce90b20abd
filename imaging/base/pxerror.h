// The exceptions Pixkit raises on misuse (bad file data never raises).
#pragma once

#include <stdexcept>
#include <string>

namespace pixkit {

// Misuse of the library: raised with a fixed English message.
class EPxException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Index outside an ordered list: "List index out of bounds (%d)".
class EListError : public std::out_of_range {
public:
  explicit EListError(long long index)
      : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}
};

} // namespace pixkit
