// The three 64-bit atomics OpenSSL's static libcrypto calls on 32-bit ARM,
// for the ARMv6 build. GCC's libatomic has them, but picks an ARMv7 variant
// at run time and so marks the whole program as ARMv7 code; these take a
// lock instead. libcrypto asks __atomic_is_lock_free first and, told no,
// takes its own locks, so the other two serve only as a fallback.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace {
pthread_mutex_t atomics_lock = PTHREAD_MUTEX_INITIALIZER;
}

extern "C" {

bool quillon_atomic_is_lock_free(std::size_t size, const volatile void* object) __asm__("__atomic_is_lock_free");
std::uint64_t quillon_atomic_load_8(const volatile void* object, int order) __asm__("__atomic_load_8");
std::uint64_t quillon_atomic_fetch_or_8(volatile void* object, std::uint64_t bits,
                                        int order) __asm__("__atomic_fetch_or_8");

bool quillon_atomic_is_lock_free(std::size_t size, const volatile void* /*object*/) { return size <= 4; }

std::uint64_t quillon_atomic_load_8(const volatile void* object, int /*order*/) {
  pthread_mutex_lock(&atomics_lock);
  const std::uint64_t value = *static_cast<const volatile std::uint64_t*>(object);
  pthread_mutex_unlock(&atomics_lock);
  return value;
}

std::uint64_t quillon_atomic_fetch_or_8(volatile void* object, std::uint64_t bits, int /*order*/) {
  pthread_mutex_lock(&atomics_lock);
  auto* word = static_cast<volatile std::uint64_t*>(object);
  const std::uint64_t before = *word;
  *word = before | bits;
  pthread_mutex_unlock(&atomics_lock);
  return before;
}

}  // extern "C"
