// A file written beside its target and put in its place only once it is complete.
//
//   auto file = ReplacingFile::create(path);      // nothing at `path` changes yet
//   if (!file) return Error{file.error()};
//   ReplacingFile out = std::move(file).value();
//   if (auto s = out.write(bytes); !s) return s;  // buffered, 8192 bytes at a time
//   return out.commit();                          // flush, fsync, rename over `path`
//
// The data goes to a new temporary file in the target's folder (".{name}.tmp-XXXXXX",
// created exclusively). `commit()` flushes it to the device and renames it over the
// target, so readers see either the old file or the complete new one. A save that fails
// at any step, or is dropped before `commit()`, removes the temporary file and leaves the
// old target byte for byte as it was. A process killed mid-save leaves the old target
// intact and its temporary file behind.
//
// Only a regular file (or a new path) is replaced. A target that exists as something else
// (a FIFO, a device, a socket, a folder) is never swapped for a file: it is opened for
// writing (a FIFO waits there for its reader), truncated and written in place, as saving
// to /dev/null or to a pipe expects, or the open fails with the system's error ("Is a
// directory (os error 21)", ...).
//
// Errors carry the texts of FileWriter: "No space left on device (os error 28)", ...
#pragma once

#include <string>
#include <string_view>

#include "morva/core/io/buffered_file.hpp"
#include "morva/core/result.hpp"

namespace morva {

class ReplacingFile {
 public:
  static Result<ReplacingFile> create(const std::string& path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  // Removes the temporary file unless `commit()` succeeded.
  ~ReplacingFile();

  Status write(const void* data, size_t size) { return out_.write(data, size); }
  Status write(std::string_view text) { return out_.write(text); }
  // Completes the file and puts it in place of the target. Call it once; after it the
  // object only removes what is left of a failure.
  Status commit();

 private:
  ReplacingFile(std::string target, std::string temporary, FileWriter out);
  void discard();

  std::string target_;
  std::string temporary_;  // empty once renamed or removed, and when writing in place
  FileWriter out_;
  bool in_place_ = false;  // out_ writes the target itself
};

}  // namespace morva
