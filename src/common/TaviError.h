#pragma once
// The one exception type of the program: file readers and internal checks
// raise it with the message the user is to see.

#include <stdexcept>
#include <string>

class TTaviError : public std::runtime_error {
 public:
  explicit TTaviError(const std::string& message) : std::runtime_error(message) {}
};
