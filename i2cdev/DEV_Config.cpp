// i2c-dev device layer. A register write is one write(2) of the command byte
// and the value at the address set with I2C_SLAVE. A register read is one
// I2C_RDWR transfer of two messages, the command byte and then one data byte
// after a repeated start: the kernel holds the adapter for the whole
// transfer, so no other user of a shared bus (another process, a kernel
// driver) can put a command of its own between the two halves. Any refused
// transfer (a NACK: ENXIO or EREMOTEIO, by adapter; EIO; a time-out) counts
// as a bus failure of the pass; nothing is retried here.
#include "DEV_Config.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console_output.h"

#ifndef QUILLON_I2C_BUS
#define QUILLON_I2C_BUS "/dev/i2c-1"
#endif

namespace {

constexpr uint16_t kSensorAddress = 0x39;

const char* bus_device = QUILLON_I2C_BUS;
int bus_fd = -1;
// Set by any transfer that failed; main takes it once per pass so that a
// failed transfer never passes as a reading.
uint8_t bus_failed = 0;

void note_transfer(bool done) {
  if (!done) bus_failed = 1;
}

// What to do about the usual reasons an open fails on a Raspberry Pi.
const char* open_advice(int error) {
  switch (error) {
    case EACCES: return "; add yourself to the i2c group";
    case ENOENT: return "; enable I2C with raspi-config";
    default: return "";
  }
}

uint8_t give_up(const char* what, int error, const char* advice) {
  std::fprintf(stderr, "quillon-i2c: %s%s: %s%s\n", what, bus_device, std::strerror(error), advice);
  if (bus_fd >= 0) ::close(bus_fd);
  bus_fd = -1;
  return 1;
}

}  // namespace

extern "C" {

void DEV_Set_Bus_Device(const char* path) { bus_device = path; }

uint8_t DEV_ModuleInit(void) {
  bus_fd = ::open(bus_device, O_RDWR | O_CLOEXEC);
  if (bus_fd < 0) return give_up("cannot open ", errno, open_advice(errno));
  // An SMBus-only adapter cannot do the combined write and read.
  unsigned long functions = 0;
  if (::ioctl(bus_fd, I2C_FUNCS, &functions) != 0) return give_up("cannot query ", errno, "");
  if ((functions & I2C_FUNC_I2C) == 0) {
    return give_up("no plain I2C transfers (I2C_RDWR) on ", EOPNOTSUPP, "");
  }
  // EBUSY: a kernel driver is bound to the address.
  if (::ioctl(bus_fd, I2C_SLAVE, static_cast<unsigned long>(kSensorAddress)) != 0) {
    const int error = errno;
    return give_up("cannot use address 0x39 on ", error, error == EBUSY ? "; a kernel driver holds it" : "");
  }
  console_print("i2c-dev %s init success !!! \r\n", bus_device);
  return 0;
}

void DEV_ModuleExit(void) {
  if (bus_fd >= 0) ::close(bus_fd);
  bus_fd = -1;
}

void i2cdev_IIC_Write(uint8_t add_, uint8_t data_) {
  const uint8_t Buf[2] = {add_, data_};
  note_transfer(::write(bus_fd, Buf, sizeof Buf) == static_cast<ssize_t>(sizeof Buf));
}

uint8_t i2cdev_IIC_Read(uint8_t add_) {
  uint8_t command = add_;
  uint8_t value = 0;
  struct i2c_msg messages[2] = {
      {kSensorAddress, 0, 1, &command},
      {kSensorAddress, I2C_M_RD, 1, &value},
  };
  struct i2c_rdwr_ioctl_data transfer = {messages, 2};
  const bool done = ::ioctl(bus_fd, I2C_RDWR, &transfer) == 2;
  note_transfer(done);
  return done ? value : 0;
}

uint8_t DEV_Bus_Failed(void) {
  const uint8_t failed = bus_failed;
  bus_failed = 0;
  return failed;
}

}  // extern "C"
