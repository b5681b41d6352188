#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/platform.h"

namespace quindarel {

// The kind of PlatformError that op throws; a test failure when it throws none.
inline PlatformError::Kind KindOfFailure(const std::function<void()>& op) {
  try {
    op();
  } catch (const PlatformError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no PlatformError";
  return PlatformError::Kind::Io;
}

}  // namespace quindarel
