// The temporary copy of an Access file that parse_access_table reads: a new owner-only file in the
// system's temporary folder, named "vandrel-pennaro-{pid}-{nanos}.accdb", removed when the copy is
// dropped, and also when SIGTERM, SIGINT or SIGHUP ends the process while the copy exists.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/expected.h"

namespace vandrel {

class TempCopy {
 public:
  TempCopy(TempCopy&& other) noexcept;
  TempCopy& operator=(TempCopy&&) = delete;
  ~TempCopy();

  // Writes `bytes` to a new file, created exclusively (never an existing file, never through a link).
  // The error is the system's text; a partly written file is removed.
  static platform::Expected<TempCopy> write(std::span<const std::uint8_t> bytes);

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  TempCopy(std::string path, int slot) : path_(std::move(path)), slot_(slot) {}
  std::string path_;
  int slot_ = -1;  // where the path is recorded for the signal handler; -1 when it is not
};

}  // namespace vandrel
