#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "check.hpp"
#include "morva/core/edge_store_file.hpp"
#include "morva/core/io/replacing_file.hpp"
#include "temp_dir.hpp"

using morva::ReplacingFile;
using morva_test::read_bytes;
using morva_test::TempDir;
using morva_test::write_bytes;

namespace {

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes to regular files fail with "File too large" beyond `limit` bytes while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_;
  void (*old_handler_)(int);
};

morva::EdgeStore big_store() {
  morva::EdgeStore store{{}, 30000};
  for (uint32_t i = 0; i < 30000; ++i) store.edges.push_back({i, i + 1, 0.125f * static_cast<float>(i % 7)});
  return store;
}

}  // namespace

TEST(replacing_file_appears_whole_on_commit) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  write_bytes(target, "old content");
  chmod(target.c_str(), 0640);
  {
    auto made = ReplacingFile::create(target);
    CHECK(made.ok());
    ReplacingFile file = std::move(made).value();
    CHECK(file.write("new ").ok());
    CHECK(file.write(std::string(20000, 'x')).ok());
    // Until the commit the target is untouched and the data sits beside it.
    CHECK_EQ(read_bytes(target), std::string("old content"));
    CHECK_EQ(folder_entries(dir.file("")).size(), size_t{2});
    CHECK(file.commit().ok());
  }
  CHECK_EQ(read_bytes(target), "new " + std::string(20000, 'x'));
  CHECK((folder_entries(dir.file("")) == std::vector<std::string>{"out.bin"}));
  struct stat st;
  CHECK(stat(target.c_str(), &st) == 0);
  CHECK_EQ(st.st_mode & 07777, 0640u);

  // A new file gets 0666 less the umask.
  mode_t mask = umask(022);
  const std::string fresh = dir.file("fresh.bin");
  {
    ReplacingFile file = ReplacingFile::create(fresh).value();
    CHECK(file.commit().ok());
  }
  umask(mask);
  CHECK(stat(fresh.c_str(), &st) == 0);
  CHECK_EQ(st.st_mode & 07777, 0644u);
  CHECK_EQ(read_bytes(fresh), std::string());
}

TEST(replacing_file_dropped_without_commit_changes_nothing) {
  TempDir dir;
  const std::string target = dir.file("keep.bin");
  write_bytes(target, "precious");
  {
    ReplacingFile file = ReplacingFile::create(target).value();
    CHECK(file.write(std::string(50000, 'y')).ok());
  }
  CHECK_EQ(read_bytes(target), std::string("precious"));
  CHECK((folder_entries(dir.file("")) == std::vector<std::string>{"keep.bin"}));
}

TEST(replacing_file_through_a_symbolic_link_keeps_the_link) {
  TempDir dir;
  write_bytes(dir.file("real.edgelist"), "old");
  std::filesystem::create_symlink("real.edgelist", dir.file("link.edgelist"));
  CHECK(morva::save_edge_store(morva::EdgeStore{{}, 4}, dir.file("link.edgelist")).ok());
  CHECK(std::filesystem::is_symlink(dir.file("link.edgelist")));
  CHECK_EQ(read_bytes(dir.file("real.edgelist")), std::string("# n = 4\n"));
}

// A save that fails midway (here: the file size limit, as a full disk would) reports the
// system's error, leaves the previous file byte for byte and no temporary file.
TEST(failed_edge_store_saves_keep_the_previous_file) {
  TempDir dir;
  for (const char* name : {"g.edgelist", "g.edgestr"}) {
    const std::string path = dir.file(name);
    CHECK(morva::save_edge_store(morva::EdgeStore{{{0, 1, 0.5f}}, 2}, path).ok());
    const std::string before = read_bytes(path);
    morva::Status saved = morva::success();
    {
      FileSizeLimit limit(100000);
      saved = morva::save_edge_store(big_store(), path);
    }
    CHECK(!saved.ok());
    CHECK_EQ(saved.error(), std::string("File too large (os error 27)"));
    CHECK(read_bytes(path) == before);
    CHECK((folder_entries(dir.file("")) == std::vector<std::string>{name}));
    std::filesystem::remove(path);
  }
  // A folder in the way: the save fails and leaves nothing beside it.
  std::filesystem::create_directory(dir.file("d.edgestr"));
  auto onto_folder = morva::save_edge_store(big_store(), dir.file("d.edgestr"));
  CHECK(!onto_folder.ok());
  CHECK_EQ(onto_folder.error(), std::string("Is a directory (os error 21)"));
  CHECK((folder_entries(dir.file("")) == std::vector<std::string>{"d.edgestr"}));
}

// Only regular files are replaced: a FIFO or a device is written in place and stays what it
// is (renaming over /dev/null would put a regular file there); a socket cannot be opened.
TEST(replacing_file_writes_into_fifos_and_devices_in_place) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.bin");
  CHECK(mkfifo(fifo.c_str(), 0600) == 0);
  std::filesystem::create_symlink("pipe.bin", dir.file("pipe_link.bin"));
  for (const std::string& path : {fifo, dir.file("pipe_link.bin")}) {
    // A reader that never blocks: the bytes wait in the pipe, and a save that replaced the
    // FIFO would leave it nothing to read instead of hanging.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    CHECK(reader >= 0);
    {
      ReplacingFile file = ReplacingFile::create(path).value();
      CHECK(file.write("through the pipe").ok());
      CHECK(file.commit().ok());
    }
    char got[64];
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    CHECK_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), std::string("through the pipe"));
    struct stat st;
    CHECK(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    CHECK((folder_entries(dir.file("")) == std::vector<std::string>{"pipe.bin", "pipe_link.bin"}));
  }

  // Only after the FIFO stayed one: /dev/null, directly and through a link (saved as an
  // edge store), takes the bytes and stays the character device.
  std::filesystem::create_symlink("/dev/null", dir.file("null_link.edgestr"));
  {
    ReplacingFile file = ReplacingFile::create("/dev/null").value();
    CHECK(file.write(std::string(100000, 'z')).ok());
    CHECK(file.commit().ok());
  }
  CHECK(morva::save_edge_store(big_store(), dir.file("null_link.edgestr")).ok());
  struct stat st;
  CHECK(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
  CHECK(std::filesystem::is_symlink(dir.file("null_link.edgestr")));

  const std::string socket_path = dir.file("sock");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  CHECK(sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  auto onto_socket = ReplacingFile::create(socket_path);
  ::close(sock);
  CHECK(!onto_socket.ok());
  CHECK_EQ(onto_socket.error(), std::string("No such device or address (os error 6)"));
  CHECK(lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
}
