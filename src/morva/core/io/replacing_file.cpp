#include "morva/core/io/replacing_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace morva {
namespace {

constexpr int kNameAttempts = 64;
// Keeps ".{name}.tmp-XXXXXX" within the 255 bytes a file name may have.
constexpr size_t kMaxNameStem = 200;

struct PathParts {
  std::string folder;  // "" for the working directory, else ends with '/'
  std::string name;
};

PathParts split_path(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string random_suffix() {
  static std::atomic<uint64_t> counter{0};
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  (static_cast<uint64_t>(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::mt19937_64 rng(seed ^ std::random_device{}());
  std::string out(6, 'x');
  for (char& c : out) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return out;
}

Error os_error() { return Error{os_error_text(errno)}; }

// Makes the file durable in its folder: after a crash the rename is not undone.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target, std::string temporary, FileWriter out)
    : target_(std::move(target)), temporary_(std::move(temporary)), out_(std::move(out)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      out_(std::move(other.out_)),
      in_place_(other.in_place_) {
  other.temporary_.clear();
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  (void)out_.close();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
  // Saving through a symbolic link replaces the file it points to, as writing in place
  // would, and keeps the link.
  std::string target = path;
  if (!path_has_nul(path)) {
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
      }
    }
  }
  // Anything but a regular file is written in place: renaming over it would replace the
  // node itself (a device, a FIFO) with a regular file.
  struct stat existing;
  if (!path_has_nul(target) && ::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    auto opened = FileWriter::create(target);
    if (!opened) return Error{opened.error()};
    ReplacingFile file(std::move(target), std::string(), std::move(opened).value());
    file.in_place_ = true;
    return file;
  }
  PathParts parts = split_path(target);
  std::string stem = parts.name.substr(0, kMaxNameStem);
  for (int attempt = 0;; ++attempt) {
    std::string temporary = parts.folder + "." + stem + ".tmp-" + random_suffix();
    auto opened = FileWriter::create_new(temporary);
    if (opened) {
      ReplacingFile file(std::move(target), std::move(temporary), std::move(opened).value());
      // A replaced file keeps its permission bits, as it would when written in place.
      struct stat old;
      if (::stat(file.target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(file.out_.fd(), old.st_mode & 07777);
      return file;
    }
    if (opened.error() != os_error_text(EEXIST) || attempt + 1 == kNameAttempts) return Error{opened.error()};
  }
}

Status ReplacingFile::commit() {
  require(in_place_ ? out_.fd() >= 0 : !temporary_.empty(),
          "commit() called on a file that is already committed or discarded");
  if (in_place_) {
    // A pipe or a device takes no fsync; closing reports what the flush left.
    Status done = out_.finish();
    Status closed = out_.close();
    return done ? closed : done;
  }
  Status done = out_.sync();
  if (done) done = out_.close();
  if (done && ::rename(temporary_.c_str(), target_.c_str()) != 0) done = os_error();
  if (!done) {
    discard();
    return done;
  }
  temporary_.clear();
  sync_folder(split_path(target_).folder);
  return success();
}

}  // namespace morva
