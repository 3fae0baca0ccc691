/*
 * Keys each thread's ChaCha generator with bytes from the kernel's getrandom, and gives it a fresh
 * key whenever it calls rekey. thread_generator hands out one instance per thread, built on that
 * thread's first call.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/random/generators.hpp"

namespace morva::random {

namespace {

ChaChaKey os_key() {
  ChaChaKey key{};
  auto* bytes = reinterpret_cast<unsigned char*>(key.data());
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so this loops until all 32 key bytes are filled;
  // EINTR is retried and any other error ends in internal_error.
  while (filled < sizeof(key)) {
    const ssize_t got = getrandom(bytes + filled, sizeof(key) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      internal_error(std::string("could not seed the thread random generator: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  return key;
}

}  // namespace

ThreadGenerator::ThreadGenerator() : stream_(os_key(), 0) {}

// Replacing the stream resets its block counter to zero, so blocks_used starts counting toward the
// next rekey again.
void ThreadGenerator::rekey() { stream_ = ChaChaStream<12>(os_key(), 0); }

ThreadGenerator& thread_generator() {
  thread_local ThreadGenerator generator;
  return generator;
}

}  // namespace morva::random
