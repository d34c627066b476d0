// Public interface of an image that the SDK hands to a client.
#pragma once

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"

class IOrviImage : public BaseObject::IRefCountedObject {
 public:
  // Fills `image` with the pixels in its pixelFormat (0: the stored format, written back). The
  // pixels stay valid until UnlockPixels. 0, -2 nothing stored, -4 null record, -6 already
  // locked, -7 record too small, -11 unsupported format.
  virtual int32_t LockPixels(FR_Image* image) = 0;
  virtual void UnlockPixels() = 0;
};
