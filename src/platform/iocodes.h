// The result codes of the platform layer and its one pending code, as the file I/O and the drive
// and folder calls set them and IOResult reads them; the calls themselves live in files.cpp.
#pragma once

namespace rtl {

// The result codes the system knows.
enum : int {
  ioOk = 0,
  ioFileNotFound = 2,
  ioPathNotFound = 3,
  ioAccessDenied = 5,
  ioWriteProtected = 19,
  ioDriveNotReady = 21,
  ioSharingViolation = 32,
  ioReadPastEnd = 100,
  ioDiskWriteError = 101,
  ioFileNotOpen = 103,
  ioNegativeSeek = 131,  // Seek before record 0
};

// errno to result code: one flat table; an errno it does not know becomes 5 and is reported on
// standard error, so a new case is seen rather than guessed. A failing device (EIO, no medium)
// is 21, a full disk 101, a lock held by another process 32.
int CodeFromErrno(int err);

// The pending result code: read and cleared. An operation that fails while a code is already
// pending keeps the older code, so the first failure is the one a caller sees.
int IOResult();
// Sets the pending code (0 is ignored); used by the layer and by callers that emulate a failure.
void SetIOResult(int code);

}  // namespace rtl
