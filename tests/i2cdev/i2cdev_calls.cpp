// One call on the bus device, as another program might make it, for the
// tests of what the simulated kernel interface refuses. Prints the call's
// result: the count it returned, or the errno's name.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Every path binds the descriptor to kSensor first; kNobody only appears inside a message, which
// carries its own address.
constexpr unsigned kSensor = 0x39;
constexpr unsigned kNobody = 0x29;

// Returns the ioctl's result: the number of messages carried out, so a complete write-then-read
// gives 2, or -1 with errno set.
long transfer(int fd, struct i2c_msg* messages, unsigned count) {
  struct i2c_rdwr_ioctl_data data = {messages, count};
  return ioctl(fd, I2C_RDWR, &data);
}

long run(const std::string& call) {
  const int mode = call == "write-on-read-only" ? O_RDONLY : call == "read-on-write-only" ? O_WRONLY : O_RDWR;
  const int fd = open(QUILLON_I2C_BUS, mode);
  // A failed open or address selection also returns -1, so main prints its errno just as it would
  // the tested call's.
  if (fd < 0 || ioctl(fd, I2C_SLAVE, kSensor) < 0) return -1;
  unsigned char command[] = {0xD2};
  unsigned char reply[1] = {};
  unsigned char power_on[] = {0x80, 0x01};
  if (call == "write-on-read-only") return write(fd, power_on, sizeof power_on);
  if (call == "read-on-write-only" || call == "read") return read(fd, reply, sizeof reply);
  if (call == "write-then-read") {
    // Both messages go in one ioctl, so the command byte and the one-byte read form a single
    // combined transfer.
    struct i2c_msg messages[] = {{kSensor, 0, 1, command}, {kSensor, I2C_M_RD, 1, reply}};
    return transfer(fd, messages, 2);
  }
  if (call == "read-then-write") {
    struct i2c_msg messages[] = {{kSensor, I2C_M_RD, 1, reply}, {kSensor, 0, 1, command}};
    return transfer(fd, messages, 2);
  }
  if (call == "absent-address") {
    struct i2c_msg messages[] = {{kNobody, 0, 1, command}};
    return transfer(fd, messages, 1);
  }
  if (call == "zero-length") {
    struct i2c_msg messages[] = {{kSensor, 0, 0, command}};
    return transfer(fd, messages, 1);
  }
  // An unknown call name has made no failing call, so errno is set here for main to print EINVAL.
  errno = EINVAL;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long result = run(argv[1]);
  if (result < 0) {
    // Read errno before printf, which may change it; an unknown number gives null, printed as "?".
    const char* name = strerrorname_np(errno);
    std::printf("%s\n", name != nullptr ? name : "?");
  } else {
    std::printf("%ld\n", result);
  }
  // A refused call still exits 0; the printed name tells it apart.
  return 0;
}
