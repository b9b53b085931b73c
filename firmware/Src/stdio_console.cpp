// Connects newlib-nano's stdout to fputc without a heap.
//
// What newlib 3.3 (nano, small reent) does, seen in its objects and the map:
// printf -> _vfprintf_r emits every character through __sfputc_r into the
// stream's buffer; when the buffer has no room, __swbuf_r flushes it through
// _fflush_r -> __sflush_r -> the stream's _write hook. The standard streams
// are built on first use by __sinit, which allocates the FILE objects, and
// __swsetup_r then allocates a 1 KiB buffer: both with malloc.
//
// Here __sinit is replaced (ld --wrap) by one that installs a statically
// allocated, unbuffered FILE as stdin/stdout/stderr. With a one-byte buffer
// every character is flushed on its own, through console_write, to fputc.
// Stream set-up and the vectored write are replaced as well, so none of the
// library's allocating code is linked; the image check fails the build if
// malloc or _sbrk ever appear.
#include <errno.h>
#include <reent.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

FILE console;

_READ_WRITE_RETURN_TYPE console_write(struct _reent* reent, void* cookie, const char* buf,
                                      _READ_WRITE_BUFSIZE_TYPE len) {
  (void)reent;
  (void)cookie;
  for (_READ_WRITE_BUFSIZE_TYPE i = 0; i < len; ++i) {
    (void)fputc(static_cast<unsigned char>(buf[i]), &console);
  }
  return len;
}

void install_console() {
  console._flags = __SWR | __SNBF;  // writable, unbuffered: one flush per character
  console._file = 1;
  console._bf._base = console._nbuf;  // the one-byte buffer inside the FILE
  console._bf._size = 1;
  console._p = console._nbuf;
  console._w = 0;
  console._lbfsize = 0;
  console._cookie = &console;
  console._write = console_write;
  console._flags2 = __SNLK;  // one thread: no stream locking
}

// The scatter list __sfvwrite_r receives (newlib's private fvwrite.h, the
// 4.4BSD layout).
struct StdioIov {
  const void* iov_base;
  size_t iov_len;
};

}  // namespace

extern "C" {

struct __suio {
  StdioIov* uio_iov;
  int uio_iovcnt;
  int uio_resid;
};

// First stdio use on a reentrancy structure: the console becomes all three
// standard streams.
__attribute__((used)) void __wrap___sinit(struct _reent* reent) {
  if (console._flags == 0) {
    install_console();
  }
  reent->_stdin = &console;
  reent->_stdout = &console;
  reent->_stderr = &console;
  reent->__sdidinit = 1;
}

// Makes a stream writable. The console is from the start; any other stream
// would need a buffer from the heap, which this firmware does not have.
__attribute__((used)) int __wrap___swsetup_r(struct _reent* reent, FILE* fp) {
  if (fp == &console) {
    return 0;
  }
  fp->_flags = static_cast<short>(fp->_flags | __SERR);
  reent->_errno = EBADF;
  return EOF;
}

// Vectored write (puts, fputs, fwrite): straight to fputc, byte by byte.
__attribute__((used)) int __wrap___sfvwrite_r(struct _reent* reent, FILE* fp, struct __suio* uio) {
  (void)reent;
  for (int v = 0; v < uio->uio_iovcnt; ++v) {
    const auto* bytes = static_cast<const unsigned char*>(uio->uio_iov[v].iov_base);
    for (size_t i = 0; i < uio->uio_iov[v].iov_len; ++i) {
      (void)fputc(bytes[i], fp);
    }
  }
  uio->uio_resid = 0;
  return 0;
}

// Nothing is ever allocated, so nothing is ever freed.
__attribute__((used)) void __wrap__free_r(struct _reent* reent, void* ptr) {
  (void)reent;
  (void)ptr;
}

// newlib 4 emits printf's characters through _fputc_r; send them the same way.
int _fputc_r(struct _reent* reent, int ch, FILE* f) {
  (void)reent;
  return fputc(ch, f);
}

}  // extern "C"
